#!/usr/bin/env python3
"""A loopback OTLP/HTTP JSON logs receiver for the tests: strict about OTLP's JSON rules.

Serves POST /v1/logs on 127.0.0.1 only, for at most --lifetime seconds. Each request is checked
(lowerCamelCase keys of the OTLP messages only, integer enums, 64-bit integers as decimal
strings, hex ids, one member per AnyValue, unique kvlist keys, no empty envelopes, valid UTF-8,
Content-Type application/json); an invalid one is answered 400 and its faults recorded.
The answers to successive valid requests follow --script, a JSON list of actions, then 200:
  {"status": 200}                                  full success
  {"status": 200, "rejected": 2, "message": "m"}   partial success
  {"status": 400} / {"status": 413}                refusals (google.rpc.Status body)
  {"status": 503, "retryAfter": "1"}               Retry-After in seconds
  {"status": 429, "retryAfterDate": 1}             Retry-After as an HTTP-date this many s ahead
  {"drop": true}                                   close the connection without an answer
Every request becomes one JSON line in --record: its answer, its faults and its records as
[session key, sequence] pairs.  --validate FILE checks each line of a spool file instead.
"""
import argparse
import email.utils
import gzip
import http.server
import json
import re
import sys
import threading
import time

DECIMAL = re.compile(r"-?[0-9]+\Z")
HEX = re.compile(r"[0-9a-fA-F]*\Z")
ANY_VALUE_KINDS = {"stringValue", "boolValue", "intValue", "doubleValue", "arrayValue", "kvlistValue", "bytesValue"}
MESSAGES = {
    "LogsData": {"resourceLogs"},
    "ResourceLogs": {"resource", "scopeLogs", "schemaUrl"},
    "Resource": {"attributes", "droppedAttributesCount", "entityRefs"},
    "ScopeLogs": {"scope", "logRecords", "schemaUrl"},
    "Scope": {"name", "version", "attributes", "droppedAttributesCount"},
    "LogRecord": {"timeUnixNano", "observedTimeUnixNano", "severityNumber", "severityText", "body", "attributes",
                  "droppedAttributesCount", "flags", "traceId", "spanId", "eventName"},
    "KeyValue": {"key", "value"},
}


class Checker:
    def __init__(self):
        self.faults = []
        self.records = []

    def fault(self, where, what):
        if len(self.faults) < 50:
            self.faults.append(f"{where}: {what}")

    def message(self, value, kind, where):
        if not isinstance(value, dict):
            self.fault(where, f"{kind} is not an object")
            return {}
        for key in value:
            if key not in MESSAGES[kind]:
                self.fault(where, f"unknown or non-camelCase key {key!r} in {kind}")
        return value

    def string(self, value, where):
        if not isinstance(value, str):
            self.fault(where, "not a string")
            return
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            self.fault(where, "not valid UTF-8")

    def int64(self, value, where, unsigned=False):
        if not isinstance(value, str) or not DECIMAL.match(value):
            self.fault(where, f"64-bit integer {value!r} is not a decimal string")
            return None
        number = int(value)
        if unsigned and not 0 <= number < 2**64 or not unsigned and not -2**63 <= number < 2**63:
            self.fault(where, f"{value} out of range")
        return number

    def int32(self, value, where, low=0, high=2**32 - 1):
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            self.fault(where, f"{value!r} is not an integer in [{low}, {high}]")

    def list_of(self, value, where, each, nonempty=False):
        if not isinstance(value, list):
            self.fault(where, "not an array")
            return []
        if nonempty and not value:
            self.fault(where, "empty envelope")
        for i, item in enumerate(value):
            each(item, f"{where}[{i}]")
        return value

    def key_values(self, value, where):
        seen = set()

        def one(item, at):
            kv = self.message(item, "KeyValue", at)
            key = kv.get("key")
            self.string(key, at + ".key")
            if key in seen:
                self.fault(at, f"duplicate key {key!r}")
            seen.add(key)
            if "value" in kv:
                self.any_value(kv["value"], at + ".value")
        self.list_of(value, where, one)

    def any_value(self, value, where):
        if not isinstance(value, dict):
            self.fault(where, "AnyValue is not an object")
            return
        if len(value) > 1:
            self.fault(where, f"AnyValue with {len(value)} members")
        for kind, member in value.items():
            if kind not in ANY_VALUE_KINDS:
                self.fault(where, f"unknown AnyValue member {kind!r}")
            elif kind in ("stringValue", "bytesValue"):
                self.string(member, where)
            elif kind == "boolValue" and not isinstance(member, bool):
                self.fault(where, "boolValue is not a boolean")
            elif kind == "intValue":
                self.int64(member, where)
            elif kind == "doubleValue":
                if isinstance(member, bool) or not (isinstance(member, (int, float)) or member in ("NaN", "Infinity", "-Infinity")):
                    self.fault(where, f"doubleValue {member!r}")
            elif kind == "arrayValue":
                self.list_of(member.get("values", []) if isinstance(member, dict) else None, where + ".values", self.any_value)
            elif kind == "kvlistValue":
                self.key_values(member.get("values", []) if isinstance(member, dict) else None, where + ".values")

    def log_record(self, value, where, session):
        record = self.message(value, "LogRecord", where)
        for key in ("timeUnixNano", "observedTimeUnixNano"):
            if key in record:
                self.int64(record[key], f"{where}.{key}", unsigned=True)
        if "observedTimeUnixNano" not in record:
            self.fault(where, "no observedTimeUnixNano")
        if "severityNumber" in record:
            self.int32(record["severityNumber"], where + ".severityNumber", 0, 24)
        for key in ("severityText", "eventName"):
            if key in record:
                self.string(record[key], f"{where}.{key}")
        for key, length in (("traceId", 32), ("spanId", 16)):
            if key in record and (not isinstance(record[key], str) or len(record[key]) != length or not HEX.match(record[key])):
                self.fault(where, f"{key} is not {length} hex digits")
        if "flags" in record:
            self.int32(record["flags"], where + ".flags")
        if "droppedAttributesCount" in record:
            self.int32(record["droppedAttributesCount"], where + ".droppedAttributesCount")
        if "body" in record:
            self.any_value(record["body"], where + ".body")
        self.key_values(record.get("attributes", []), where + ".attributes")
        attributes = {kv.get("key"): kv.get("value", {}) for kv in record.get("attributes", []) if isinstance(kv, dict)}
        sequence = attributes.get("halvane.sequence", {}).get("intValue")
        self.records.append([session, int(sequence) if isinstance(sequence, str) and DECIMAL.match(sequence) else None,
                             record.get("eventName")])

    def logs_data(self, value):
        data = self.message(value, "LogsData", "$")

        def resource_logs(item, where):
            rl = self.message(item, "ResourceLogs", where)
            resource = self.message(rl.get("resource", {}), "Resource", where + ".resource")
            self.key_values(resource.get("attributes", []), where + ".resource.attributes")
            session = None
            for kv in resource.get("attributes", []):
                if isinstance(kv, dict) and kv.get("key") == "halvane.session.key":
                    session = kv.get("value", {}).get("stringValue")

            def scope_logs(scope_item, at):
                sl = self.message(scope_item, "ScopeLogs", at)
                scope = self.message(sl.get("scope", {}), "Scope", at + ".scope")
                self.key_values(scope.get("attributes", []), at + ".scope.attributes")
                self.list_of(sl.get("logRecords"), at + ".logRecords",
                             lambda r, w: self.log_record(r, w, session), nonempty=True)
            self.list_of(rl.get("scopeLogs"), where + ".scopeLogs", scope_logs, nonempty=True)
        self.list_of(data.get("resourceLogs"), "$.resourceLogs", resource_logs, nonempty=True)


def no_duplicate_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate object keys {keys}")
    return dict(pairs)


def check_body(raw):
    checker = Checker()
    try:
        text = raw.decode("utf-8")  # strict: invalid UTF-8 is a fault
        checker.logs_data(json.loads(text, object_pairs_hook=no_duplicate_keys))
    except (UnicodeDecodeError, ValueError) as error:
        checker.fault("$", f"not valid JSON: {error}")
    return checker


class Receiver(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, script, record, validate):
        super().__init__(("127.0.0.1", port), Handler)
        self.script = list(script)
        self.record = open(record, "a", encoding="utf-8") if record else None
        self.validate = validate
        self.lock = threading.Lock()

    def next_action(self):
        with self.lock:
            return self.script.pop(0) if self.script else {"status": 200}

    def write_record(self, entry):
        if self.record:
            with self.lock:
                self.record.write(json.dumps(entry) + "\n")
                self.record.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: without this, Nagle holds the body back until the
    # client's delayed ACK, 40 ms per request.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        server = self.server
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if len(raw) < length:
            # The client went away in the middle of its request: nothing to answer or judge.
            server.write_record({"status": "incomplete", "faults": [], "records": [], "bytes": len(raw)})
            self.close_connection = True
            return
        if self.headers.get("Content-Encoding") == "gzip":
            raw = gzip.decompress(raw)
        if self.path != "/v1/logs":
            self.answer(404, {"code": 5, "message": "not found"})
            return
        if not server.validate:
            count = raw.count(b'"timeUnixNano"')
            server.write_record({"status": 200, "count": count})
            self.answer(200, {})
            return
        checker = check_body(raw)
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
            checker.fault("headers", "Content-Type is not application/json")
        entry = {"faults": checker.faults, "records": checker.records, "bytes": len(raw)}
        if checker.faults:
            entry["status"] = 400
            server.write_record(entry)
            self.answer(400, {"code": 3, "message": "; ".join(checker.faults[:3])})
            return
        action = server.next_action()
        if action.get("drop"):
            entry["status"] = "dropped"
            server.write_record(entry)
            self.close_connection = True
            self.connection.shutdown(2)
            return
        status = action.get("status", 200)
        entry["status"] = status
        server.write_record(entry)
        headers = []
        if "retryAfter" in action:
            headers.append(("Retry-After", str(action["retryAfter"])))
        if "retryAfterDate" in action:
            headers.append(("Retry-After", email.utils.formatdate(time.time() + action["retryAfterDate"], usegmt=True)))
        if status == 200 and "rejected" in action:
            self.answer(200, {"partialSuccess": {"rejectedLogRecords": str(action["rejected"]),
                                                 "errorMessage": action.get("message", "")}})
        elif status == 200:
            self.answer(200, {})
        else:
            self.answer(status, {"code": 14 if status in (429, 503) else 3, "message": f"scripted {status}"}, headers)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--script", default="[]")
    parser.add_argument("--record")
    parser.add_argument("--lifetime", type=float, default=60)
    parser.add_argument("--no-validate", action="store_true")
    parser.add_argument("--validate", metavar="FILE")
    args = parser.parse_args()
    if args.validate:
        faults = 0
        with open(args.validate, "rb") as spool:
            for number, line in enumerate(spool, 1):
                checker = check_body(line)
                for fault in checker.faults:
                    print(f"line {number}: {fault}")
                faults += len(checker.faults)
        sys.exit(1 if faults else 0)
    server = Receiver(args.port, json.loads(args.script), args.record, not args.no_validate)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(server.server_address[1]))
        import os
        os.rename(args.port_file + ".tmp", args.port_file)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
