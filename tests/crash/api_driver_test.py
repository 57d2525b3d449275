"""api_request and send_crash_report through the headless driver, against a
TLS server on loopback that requires our client certificate."""
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "driver"))
from driver import Driver  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "restomel-driver"


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl(folder, "req", "-x509", *ec, "-days", "2", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=ca")
    for name, ext in (("server", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"),
                      ("client", "extendedKeyUsage=clientAuth\n")):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write(ext)
        openssl(folder, "req", *ec, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
        openssl(folder, "x509", "-req", "-days", "2", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", name + ".pem", "-extfile", name + ".ext")


class Server:
    """Answers each request with reply and records the request line."""

    def __init__(self, folder, reply):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        self.ctx.load_verify_locations(os.path.join(folder, "ca.pem"))
        self.ctx.verify_mode = ssl.CERT_REQUIRED
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.reply = reply
        self.requests = []
        self.seen = threading.Condition()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(20)
            try:
                with self.ctx.wrap_socket(conn, server_side=True) as tls:
                    data = b""
                    while b"\n" not in data:
                        chunk = tls.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    subject = dict(x[0] for x in tls.getpeercert()["subject"])
                    with self.seen:
                        self.requests.append((data, subject.get("commonName")))
                        self.seen.notify_all()
                    tls.sendall(self.reply)
            except (OSError, ssl.SSLError):
                pass

    def wait(self, n):
        with self.seen:
            return self.seen.wait_for(lambda: len(self.requests) >= n, timeout=30)

    def close(self):
        self.sock.close()


class ApiNatives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory()
        make_certificates(cls.certs.name)

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def start(self, settings):
        self.tmp = tempfile.TemporaryDirectory()
        if settings is not None:
            with open(os.path.join(self.tmp.name, "deployment.ini"), "w") as f:
                f.write("# server API\n" + "".join(f"{k}={v}\n" for k, v in settings.items()))
        self.d = Driver(BINARY, [], cwd=self.tmp.name, env={"XDG_DATA_HOME": os.path.join(self.tmp.name, "data")})

    def settings(self, port):
        c = self.certs.name
        return {"api_host": "127.0.0.1", "api_port": port, "api_client_certificate": os.path.join(c, "client.pem"),
                "api_client_key": os.path.join(c, "client.key"), "api_ca_certificate": os.path.join(c, "ca.pem")}

    def tearDown(self):
        self.assertEqual(self.d.close(), 0)
        self.tmp.cleanup()

    def test_reply_reaches_the_callback(self):
        reply = '{"status_code":200,"message":"成功","data":{"version":"2.1.4.0"}}'
        server = Server(self.certs.name, reply.encode("utf-8"))
        self.addCleanup(server.close)
        self.start(self.settings(server.port))
        self.assertEqual(self.d.call("api_request", "POST", "/api/client/version/query",
                                     '["Goods-Serial: 0a1b"]', "a=%E4%B8%AD", Driver.cb("reply")),
                         ("reply", "submitted"))
        self.assertTrue(self.d.wait("reply", 30000))
        self.assertEqual(self.d.callbacks("reply"), [[reply]])
        self.assertTrue(server.wait(1))
        data, client = server.requests[0]
        self.assertEqual(json.loads(data), {"method": "POST", "if": "/api/client/version/query",
                                            "header": ["Goods-Serial: 0a1b"], "body": "a=%E4%B8%AD"})
        self.assertEqual(client, "client")

    def test_failures_reach_the_callback_as_json(self):
        # Nothing configured, then a server that does not listen.
        for settings, words in ((None, "api_host"), (self.settings(self.closed_port()), "cannot connect")):
            with self.subTest(words=words):
                self.start(settings)
                self.assertEqual(self.d.call("api_request", "POST", "/api/client/adsDl", "[]", "", Driver.cb("r")),
                                 ("reply", "submitted"))
                self.assertTrue(self.d.wait("r", 30000))
                answer = json.loads(self.d.callbacks("r")[0][0])
                self.assertNotEqual(answer["status_code"], 200)
                self.assertIn(words, answer["message"])
                self.assertEqual(self.d.close(), 0)
                self.tmp.cleanup()
        self.start(None)

    def test_send_crash_report_uploads_the_page_error(self):
        server = Server(self.certs.name, b'{"status_code":200}')
        self.addCleanup(server.close)
        self.start(self.settings(server.port))
        kind, _ = self.d.call("send_crash_report", "TypeError: a is undefined\r\nf@this://app/js/main.js:3:1")
        self.assertEqual(kind, "reply")
        self.assertTrue(server.wait(1))
        sent = json.loads(server.requests[0][0])
        self.assertEqual(sent["if"], "/api/client/crash/enter")
        self.assertEqual(sent["header"], ["Goods-Serial: UNK", "Channel-Serial: UNK"])
        self.assertIn("&exception_msg=TypeError%3A%20a%20is%20undefined%0D%0Af%40this%3A%2F%2Fapp%2Fjs%2Fmain.js"
                      "%3A3%3A1&user_id=0", sent["body"])

    @staticmethod
    def closed_port():
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        return port


if __name__ == "__main__":
    unittest.main()
