// Shared by the media session pages: posts the page's figures to its own
// origin's /report, tagged with the session code at the end of its address.
const CODE = location.pathname.split('/').pop();
function report(figures) {
  return fetch('/report/' + CODE, {method: 'POST', body: JSON.stringify(Object.assign({t: performance.now()}, figures))})
    .catch(() => {});
}
