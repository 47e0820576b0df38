"""A static server that drops every answer's connection after a fixed number of bytes,
as a link that drops every few minutes does. It serves Range requests with If-Range on a
strong ETag (as nginx does for plain files) and counts every body byte it sends, in the
file named by --count.

    python3 bench/dropping_server.py --port P --directory DIR --drop-every BYTES --count FILE
"""
import argparse
import http.server
import os
import threading

lock = threading.Lock()
sent = 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--directory", required=True)
    parser.add_argument("--drop-every", type=int, required=True)
    parser.add_argument("--count", required=True)
    options = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, with_body):
            global sent
            path = os.path.join(options.directory, self.path.lstrip("/"))
            if ".." in self.path or not os.path.isfile(path):
                self.send_error(404)
                return
            size = os.path.getsize(path)
            etag = '"%d-%d"' % (size, int(os.path.getmtime(path)))
            start = 0
            status = 200
            asked = self.headers.get("Range", "")
            if asked.startswith("bytes=") and asked.endswith("-") and \
                    self.headers.get("If-Range") == etag:
                start = int(asked[6:-1])
                status = 206
            self.send_response(status)
            self.send_header("ETag", etag)
            self.send_header("Content-Length", str(size - start))
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
            self.end_headers()
            if not with_body:
                return
            with open(path, "rb") as f:
                f.seek(start)
                left = options.drop_every
                while left > 0:
                    piece = f.read(min(65536, left))
                    if not piece:
                        break
                    self.wfile.write(piece)
                    left -= len(piece)
                    with lock:
                        sent += len(piece)
                        with open(options.count, "w") as out:
                            out.write(str(sent))
            self.close_connection = True

        def do_GET(self):
            self.answer(True)

        def do_HEAD(self):
            self.answer(False)

    http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler).serve_forever()


main()
