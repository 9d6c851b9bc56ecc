// The system clipboard's text, read and set on the main thread for a caller on
// any thread; and what WebKit's own copies offer other programs on Wayland.
#include <gdk/wayland/gdkwayland.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// Waits for a future; on the main thread it keeps the loop turning meanwhile, so
// work queued for the main thread can complete.
template <class T>
bool waitReady(std::future<T>& f, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  if (!onMainThread()) return f.wait_until(until) == std::future_status::ready;
  while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void readTextDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::promise<std::string>> p(static_cast<std::promise<std::string>*>(data));
  char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
  p->set_value(text ? text : "");
  g_free(text);
}

GdkClipboard* clipboard() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? gdk_display_get_clipboard(d) : nullptr;
}

// On Wayland a clipboard's formats go out as MIME types, and GDK can serve only
// real ones (type/subtype): a program that asks for any other gets nothing, and
// GDK logs a critical. WebKit's copies offer "org.webkitgtk.WebKit.custom-pasteboard-data",
// its own pages' custom data, beside the text. servedContent wraps such a copy and
// offers the rest of its formats, written by the copy itself.
struct ServedContent {
  GdkContentProvider parent;
  GdkContentProvider* copy;
};
struct ServedContentClass {
  GdkContentProviderClass parent;
};
G_DEFINE_TYPE(ServedContent, served_content, GDK_TYPE_CONTENT_PROVIDER)

GdkContentProvider* copyOf(GdkContentProvider* p) { return G_TYPE_CHECK_INSTANCE_CAST(p, served_content_get_type(), ServedContent)->copy; }

bool mimeType(const char* m) { return std::strchr(m, '/') != nullptr; }

GdkContentFormats* servedFormats(GdkContentProvider* p) {
  GdkContentFormats* all = gdk_content_provider_ref_formats(copyOf(p));
  GdkContentFormatsBuilder* b = gdk_content_formats_builder_new();
  gsize n = 0;
  const char* const* mimes = gdk_content_formats_get_mime_types(all, &n);
  for (gsize i = 0; i < n; ++i)
    if (mimeType(mimes[i])) gdk_content_formats_builder_add_mime_type(b, mimes[i]);
  const GType* types = gdk_content_formats_get_gtypes(all, &n);
  for (gsize i = 0; i < n; ++i) gdk_content_formats_builder_add_gtype(b, types[i]);
  gdk_content_formats_unref(all);
  return gdk_content_formats_builder_free_to_formats(b);
}

void servedWrite(GdkContentProvider* p, const char* mime, GOutputStream* stream, int priority,
                 GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(p, cancellable, done, data);
  gdk_content_provider_write_mime_type_async(
      copyOf(p), mime, stream, priority, cancellable,
      [](GObject* copy, GAsyncResult* res, gpointer data) {
        GTask* task = G_TASK(data);
        GError* error = nullptr;
        if (gdk_content_provider_write_mime_type_finish(GDK_CONTENT_PROVIDER(copy), res, &error))
          g_task_return_boolean(task, TRUE);
        else
          g_task_return_error(task, error);
        g_object_unref(task);
      },
      task);
}

gboolean servedWriteFinish(GdkContentProvider*, GAsyncResult* res, GError** error) {
  return g_task_propagate_boolean(G_TASK(res), error);
}

gboolean servedValue(GdkContentProvider* p, GValue* value, GError** error) {
  return gdk_content_provider_get_value(copyOf(p), value, error);
}

void served_content_init(ServedContent*) {}

void served_content_class_init(ServedContentClass* c) {
  G_OBJECT_CLASS(c)->dispose = [](GObject* o) {
    g_clear_object(&G_TYPE_CHECK_INSTANCE_CAST(o, served_content_get_type(), ServedContent)->copy);
    G_OBJECT_CLASS(served_content_parent_class)->dispose(o);
  };
  auto* p = GDK_CONTENT_PROVIDER_CLASS(c);
  p->ref_formats = servedFormats;
  p->write_mime_type_async = servedWrite;
  p->write_mime_type_finish = servedWriteFinish;
  p->get_value = servedValue;
}

// A copy the app made that offers a format no program can ask for: offered again
// without it.
void onClipboardChanged(GdkClipboard* cb, gpointer) {
  GdkContentProvider* content = gdk_clipboard_is_local(cb) ? gdk_clipboard_get_content(cb) : nullptr;
  if (!content || G_TYPE_CHECK_INSTANCE_TYPE(content, served_content_get_type())) return;
  GdkContentFormats* formats = gdk_content_provider_ref_formats(content);
  gsize n = 0;
  const char* const* mimes = gdk_content_formats_get_mime_types(formats, &n);
  bool unservable = false;
  for (gsize i = 0; i < n; ++i) unservable = unservable || !mimeType(mimes[i]);
  gdk_content_formats_unref(formats);
  if (!unservable) return;
  auto* served = static_cast<ServedContent*>(g_object_new(served_content_get_type(), nullptr));
  served->copy = GDK_CONTENT_PROVIDER(g_object_ref(content));
  gdk_clipboard_set_content(cb, GDK_CONTENT_PROVIDER(served));
  g_object_unref(served);
}

}  // namespace

void serveCopiesOnWayland(GdkDisplay* display) {
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  for (GdkClipboard* cb : {gdk_display_get_clipboard(display), gdk_display_get_primary_clipboard(display)})
    g_signal_connect(cb, "changed", G_CALLBACK(onClipboardChanged), nullptr);
}

std::string clipboardText() {
  auto p = std::make_unique<std::promise<std::string>>();
  auto f = p->get_future();
  postToMain([p = p.release()] {
    GdkClipboard* cb = clipboard();
    if (!cb) {
      p->set_value("");
      delete p;
      return;
    }
    gdk_clipboard_read_text_async(cb, nullptr, readTextDone, p);
  });
  // A clipboard owner that never answers must not hang the route.
  if (!waitReady(f, std::chrono::seconds(5))) return std::string();
  return f.get();
}

void setClipboardText(const std::string& text) {
  runOnMainAndWait([t = validUTF8(text)] {
    if (GdkClipboard* cb = clipboard()) gdk_clipboard_set_text(cb, t.c_str());
  });
}

}  // namespace lunvo::desktop
