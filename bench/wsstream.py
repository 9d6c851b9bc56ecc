"""A WebSocket that streams binary messages at a frame rate, for the benchmarks'
loopback consoles (http.server handlers)."""
import base64
import hashlib
import time


def message(data):
    """One unmasked binary WebSocket frame."""
    n = len(data)
    head = bytes([0x82, n]) if n < 126 else bytes([0x82, 126]) + n.to_bytes(2, "big") if n < 65536 \
        else bytes([0x82, 127]) + n.to_bytes(8, "big")
    return head + data


def stream(handler, frame, fps):
    """Answers the handler's upgrade request, then sends frame(i) (a list of
    messages) for i = 0, 1, ... at fps frames a second until the peer goes."""
    key = handler.headers["Sec-WebSocket-Key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
    handler.send_response(101)
    handler.send_header("Upgrade", "websocket")
    handler.send_header("Connection", "Upgrade")
    handler.send_header("Sec-WebSocket-Accept", base64.b64encode(hashlib.sha1(key.encode()).digest()).decode())
    handler.end_headers()
    handler.close_connection = True
    i, due = 0, time.monotonic()
    try:
        while True:
            handler.wfile.write(b"".join(message(m) for m in frame(i)))
            handler.wfile.flush()
            i += 1
            due += 1 / fps
            time.sleep(max(0, due - time.monotonic()))
    except OSError:
        pass
