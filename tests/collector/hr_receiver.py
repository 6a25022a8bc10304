#!/usr/bin/env python3
"""An HR system on loopback for the collector's delivery tests.

webhook: checks the HMAC signature when given the key, answers by the chaos
rules (500s, stalls past the client's time-out, reset connections, 429 with
Retry-After), refuses with 422 every batch holding the refused employee, and
accepts the rest. erpnext: the Employee Checkin method, with its token check,
its duplicate-log and unknown-employee answers. Every punch received (accepted
or not) is one JSON line in --log, with the time it arrived.
"""
import argparse
import hashlib
import hmac
import json
import os
import random
import socket
import struct
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

METHOD = "/api/method/hrms.hr.doctype.employee_checkin.employee_checkin.add_log_based_on_employee_field"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", choices=["webhook", "erpnext"], default="webhook")
    parser.add_argument("--secret-file")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--fail", type=float, default=0.0, help="share of 500 answers")
    parser.add_argument("--stall", type=float, default=0.0, help="share of answers stalled past the time-out")
    parser.add_argument("--stall-seconds", type=float, default=3.0)
    parser.add_argument("--reset", type=float, default=0.0, help="share of connections reset")
    parser.add_argument("--busy", type=float, default=0.0, help="share of 429 answers")
    parser.add_argument("--retry-after", default="1")
    parser.add_argument("--refuse-employee", action="append", default=[])
    parser.add_argument("--down-file", help="while this file exists, every connection is reset")
    parser.add_argument("--employees", default="", help="erpnext: known employees, comma-separated")
    parser.add_argument("--inactive", default="", help="erpnext: inactive employees, comma-separated")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    lock = threading.Lock()
    secret = open(args.secret_file, "rb").read().strip() if args.secret_file else None
    log = open(args.log, "a", buffering=1)
    checkins = set()

    def record(punches, answer):
        now = time.time()
        with lock:
            for punch in punches:
                log.write(json.dumps({"at": now, "answer": answer, "punch": punch}, sort_keys=True) + "\n")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            # Headers and body leave in two writes; without this each answer
            # waits out the client's delayed ACK.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def log_message(self, *unused):
            pass

        def answer(self, status, body, headers=()):
            data = body.encode()
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def reset(self):
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if args.down_file and os.path.exists(args.down_file):
                return self.reset()
            with lock:
                roll = rng.random()
            if args.mode == "erpnext":
                return self.erpnext(body)
            if roll < args.reset:
                return self.reset()
            roll -= args.reset
            if roll < args.stall:
                time.sleep(args.stall_seconds)
                return self.reset()
            roll -= args.stall
            if roll < args.fail:
                return self.answer(500, '{"error": "chaos"}')
            roll -= args.fail
            if roll < args.busy:
                return self.answer(429, '{"error": "busy"}', [("Retry-After", args.retry_after)])
            if secret is not None:
                stamp = self.headers.get("X-PQ640-Timestamp", "")
                want = "sha256=" + hmac.new(secret, stamp.encode() + b"." + body, hashlib.sha256).hexdigest()
                if not hmac.compare_digest(want, self.headers.get("X-PQ640-Signature", "")):
                    return self.answer(401, '{"error": "bad signature"}')
            punches = json.loads(body)["punches"]
            refused = [p for p in punches if p["employee"] in args.refuse_employee]
            if refused:
                record(punches, 422)
                return self.answer(422, '{"error": "unknown employee %s"}' % refused[0]["employee"])
            record(punches, 200)
            self.answer(200, '{"accepted": %d}' % len(punches))

        def erpnext(self, body):
            if self.path != METHOD:
                return self.answer(404, '{"exc_type": "DoesNotExistError"}')
            if self.headers.get("Authorization", "") != "token " + secret.decode():
                return self.answer(401, '{"exc_type": "AuthenticationError"}')
            form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode()).items()}
            employee = form.get("employee_field_value", "")
            known = args.employees.split(",")
            if employee not in known:
                message = "No Employee found for the given employee field value. 'attendance_device_id': " + employee
                record([form], 417)
                return self.answer(417, json.dumps({"exc_type": "ValidationError", "_server_messages": message}))
            if employee in args.inactive.split(","):
                record([form], 417)
                return self.answer(417, json.dumps({"exc_type": "ValidationError",
                    "_server_messages": "Transactions cannot be created for an Inactive Employee " + employee}))
            key = (employee, form.get("timestamp"))
            with lock:
                duplicate = key in checkins
                checkins.add(key)
            if duplicate:
                record([form], 409)
                return self.answer(417, json.dumps({"exc_type": "ValidationError",
                    "_server_messages": "This employee already has a log with the same timestamp."}))
            record([form], 200)
            self.answer(200, json.dumps({"message": {"name": "EMP-CKIN-%d" % len(checkins)}}))

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
