"""A time-stamping service on 127.0.0.1 for the signing tests: RFC 3161 over HTTP (POST
application/timestamp-query, answered with application/timestamp-reply), the replies made
by "openssl ts -reply" with an authority of its own.

Run as: python3 timestampservice.py FOLDER MODE. It makes the authority in FOLDER (a root
certificate tsa-root.pem, and a time-stamping certificate signed by it, extendedKeyUsage
critical timeStamping), listens on a free port, prints the port on a line of its own and
serves until it is ended. MODE: "tsa" answers with time stamps, "garbage" with bytes that
are no reply, "error" with HTTP status 500.
"""
import http.server
import os
import subprocess
import sys
import tempfile

FOLDER, MODE = sys.argv[1], sys.argv[2]

CONFIG = """[ tsa ]
default_tsa = authority
[ authority ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
certs = {folder}/tsa-root.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def path(name):
    return os.path.join(FOLDER, name)


def make_authority():
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("tsa-root.key"), "-out",
            path("tsa-root.pem"), "-days", "2", "-subj", "/CN=qvsfx test time-stamping root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("tsa.key"), "-out", path("tsa.csr"),
            "-subj", "/CN=qvsfx test time-stamping service")
    with open(path("tsa.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    openssl("x509", "-req", "-in", path("tsa.csr"), "-CA", path("tsa-root.pem"), "-CAkey", path("tsa-root.key"),
            "-set_serial", "2", "-days", "2", "-extfile", path("tsa.ext"), "-out", path("tsa.pem"))
    with open(path("serial"), "w") as f:
        f.write("01\n")
    with open(path("ts.cnf"), "w") as f:
        f.write(CONFIG.format(folder=FOLDER))


class Service(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        status, reply = 200, b"this is no time-stamp reply"
        if MODE == "error":
            status, reply = 500, b""
        elif MODE == "tsa":
            with tempfile.TemporaryDirectory() as scratch:
                query_path, reply_path = os.path.join(scratch, "q.tsq"), os.path.join(scratch, "r.tsr")
                with open(query_path, "wb") as f:
                    f.write(query)
                made = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(FOLDER, "ts.cnf"),
                                       "-queryfile", query_path, "-out", reply_path], capture_output=True)
                if made.returncode == 0:
                    with open(reply_path, "rb") as f:
                        reply = f.read()
                else:
                    status, reply = 500, b""
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
        except OSError:
            pass  # the client gave up on an answer it did not want

    def log_message(self, *arguments):
        pass


make_authority()
server = http.server.HTTPServer(("127.0.0.1", 0), Service)
print(server.server_address[1], flush=True)
server.serve_forever()
