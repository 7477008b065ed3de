"""An HTTP receiver of webhooks on loopback that records every POST it gets,
one JSON line per request in a file, for tests to poll. Python's standard
library only.

    webhook_receiver.py FILE      (prints its URL, serves until killed)

or, in a test, WebhookReceiver(FILE) with .url, .received() and .stop().
"""
import http.server
import json
import sys
import threading


class WebhookReceiver:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        open(path, "wb").close()
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                try:
                    parsed = json.loads(body.decode("utf-8"))
                except ValueError:
                    parsed = None
                record = {"path": self.path, "content_type": self.headers.get("Content-Type"), "json": parsed,
                          "body": body.decode("utf-8", "replace")}
                # Whole lines only: a reader never sees half a request.
                with receiver.lock, open(receiver.path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record) + "\n")
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def received(self):
        """Every request so far, oldest first."""
        with self.lock, open(self.path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


if __name__ == "__main__":
    r = WebhookReceiver(sys.argv[1])
    print(r.url, flush=True)
    try:
        r.thread.join()
    except KeyboardInterrupt:
        r.stop()
