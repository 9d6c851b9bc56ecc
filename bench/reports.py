"""The loopback consoles' report route, shared by the benchmarks."""
import json


def take_report(handler):
    """Reads the JSON report a page POSTed and answers 204; gives the report, or None
    when the body is not JSON."""
    body = handler.rfile.read(int(handler.headers.get("Content-Length", 0)))
    handler.send_response(204)
    handler.end_headers()
    try:
        return json.loads(body)
    except ValueError:
        return None
