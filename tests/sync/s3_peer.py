#!/usr/bin/python3
"""S3 peer for the sync tests: every request's SigV4 signature is checked with botocore.

  s3_peer.py serve PORT ACCESS_KEY SECRET_KEY REGION BUCKET [CLOCK_OFFSET_SECONDS]
      (prints "ready" once listening; the clock offset makes the peer's own clock run ahead)
  s3_peer.py sign < cases.json                                (botocore's Authorization per case)
"""
import hashlib
import json
import re
import sys
import calendar
import time
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, unquote, urlsplit, parse_qsl
from xml.sax.saxutils import escape

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def etag_of(body):
    return '"%s"' % hashlib.md5(body).hexdigest()


def botocore_signature(method, url, headers, payload_hash, access, secret, region, amz_date):
    request = AWSRequest(method=method, url=url, headers=headers)
    request.context["timestamp"] = amz_date
    auth = S3SigV4Auth(Credentials(access, secret), "s3", region)
    canonical = auth.canonical_request(request)
    return auth.signature(auth.string_to_sign(request, canonical), request)


def sign_cases():
    out = []
    for case in json.load(sys.stdin):
        path = "/" + case["bucket"] + "/" + quote(case["key"], safe="/~")
        query = "&".join(quote(k, safe="-_.~") + "=" + quote(v, safe="-_.~") for k, v in case["query"])
        url = "http://" + case["host"] + path + ("?" + query if query else "")
        headers = {"host": case["host"], "x-amz-date": case["date"], "x-amz-content-sha256": case["payloadHash"]}
        sig = botocore_signature(case["method"], url, headers, case["payloadHash"], case["access"], case["secret"],
                                 case["region"], case["date"])
        scope = "%s/%s/s3/aws4_request" % (case["date"][:8], case["region"])
        out.append({"path": path, "authorization": "AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=%s" % (case["access"], scope, sig)})
    json.dump(out, sys.stdout)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    objects = {}

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/xml", etag=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if etag:
            self.send_header("ETag", etag)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def verified(self, body):
        auth = self.headers.get("Authorization", "")
        m = re.match(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$", auth)
        if not m or m.group(1) != self.server.access or m.group(3) != self.server.region:
            return False
        signed = m.group(4).split(";")
        headers = {name: self.headers.get(name, "") for name in signed}
        payload_hash = self.headers.get("x-amz-content-sha256", "")
        if payload_hash != hashlib.sha256(body).hexdigest():
            return False
        url = "http://" + self.headers.get("Host", "") + self.path
        expected = botocore_signature(self.command, url, headers, payload_hash, self.server.access, self.server.secret,
                                      self.server.region, self.headers.get("x-amz-date", ""))
        return expected == m.group(5)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        stamp = self.headers.get("x-amz-date", "")
        try:
            sent = calendar.timegm(time.strptime(stamp, "%Y%m%dT%H%M%SZ"))
        except ValueError:
            sent = None
        if sent is not None and abs(sent - (time.time() + self.server.clock_offset)) > 900:
            return self.answer(403, b"<Error><Code>RequestTimeTooSkewed</Code></Error>")
        if not self.verified(body):
            return self.answer(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
        parts = urlsplit(self.path)
        segments = parts.path.split("/", 2)
        if len(segments) < 2 or segments[1] != self.server.bucket:
            return self.answer(404, b"<Error><Code>NoSuchBucket</Code></Error>")
        key = unquote(segments[2]) if len(segments) > 2 else ""
        store = self.server.objects
        if self.command == "GET" and key == "":
            query = dict(parse_qsl(parts.query, keep_blank_values=True))
            prefix = query.get("prefix", "")
            delimiter = query.get("delimiter", "")
            contents, prefixes = [], set()
            for name in sorted(store):
                if not name.startswith(prefix):
                    continue
                rest = name[len(prefix):]
                if delimiter and delimiter in rest:
                    prefixes.add(prefix + rest.split(delimiter)[0] + delimiter)
                else:
                    contents.append(name)
            xml = "<ListBucketResult><IsTruncated>false</IsTruncated>"
            xml += "".join("<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (escape(n), len(store[n])) for n in contents)
            xml += "".join("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % escape(p) for p in sorted(prefixes))
            xml += "</ListBucketResult>"
            return self.answer(200, xml.encode())
        if self.command == "GET":
            if key not in store:
                return self.answer(404, b"<Error><Code>NoSuchKey</Code></Error>")
            return self.answer(200, store[key], "application/octet-stream", etag_of(store[key]))
        if self.command == "PUT":
            # Conditional writes as S3 has them: If-Match an ETag, If-None-Match "*".
            with self.server.lock:
                match, none_match = self.headers.get("If-Match"), self.headers.get("If-None-Match")
                if (match is not None and (key not in store or etag_of(store[key]) != match)) or \
                        (none_match == "*" and key in store):
                    return self.answer(412, b"<Error><Code>PreconditionFailed</Code></Error>")
                store[key] = body
            return self.answer(200, etag=etag_of(body))
        if self.command == "DELETE":
            store.pop(key, None)
            return self.answer(204)
        return self.answer(405)

    do_GET = do_PUT = do_DELETE = do_HEAD = handle_any


def serve(port, access, secret, region, bucket, clock_offset="0"):
    server = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    server.clock_offset = int(clock_offset)
    server.access, server.secret, server.region, server.bucket = access, secret, region, bucket
    server.objects = {}
    server.lock = threading.Lock()
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "sign":
        sign_cases()
    else:
        serve(*sys.argv[2:8])
