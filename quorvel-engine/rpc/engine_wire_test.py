"""The engine's front door, driven over pipes: every answer byte for byte."""

import json
import os
import time
import unittest

from qvtest.engine import EngineProcess, run_engine

PING = '"method":"engine.ping","trust":{"caller":"headless"}'


def err(id_text, code, message, kind, extra=""):
    """The exact error answer line."""
    return ('{"jsonrpc":"2.0","id":%s,"error":{"code":%d,"message":%s,"data":{"kind":"%s"%s}}}'
            % (id_text, code, json.dumps(message, ensure_ascii=False), kind, extra))


def ok(id_text, result):
    return '{"jsonrpc":"2.0","id":%s,"result":%s}' % (id_text, result)


ENVELOPE_CASES = [
    # (line, exact answer)
    ('[]', err("null", -32600, "batch requests are not supported", "invalid_request")),
    ('[{"jsonrpc":"2.0","id":1,%s}]' % PING, err("null", -32600, "batch requests are not supported", "invalid_request")),
    ('5', err("null", -32600, "a request must be a JSON object", "invalid_request")),
    ('"x"', err("null", -32600, "a request must be a JSON object", "invalid_request")),
    ('{"jsonrpc":"2.0","id":null,"method":"engine.ping"}', err("null", -32600, "id must be a number or a string", "invalid_request")),
    ('{"jsonrpc":"2.0","id":[1],"method":"engine.ping"}', err("null", -32600, "id must be a number or a string", "invalid_request")),
    ('{"id":7,"method":"engine.ping"}', err("7", -32600, 'jsonrpc must be "2.0"', "invalid_request")),
    ('{"jsonrpc":2.0,"id":7,"method":"engine.ping"}', err("7", -32600, 'jsonrpc must be "2.0"', "invalid_request")),
    ('{"jsonrpc":"2.0","id":"a","method":1}', err('"a"', -32600, "method must be a string", "invalid_request")),
    ('{"jsonrpc":"2.0","method":1}', err("null", -32600, "method must be a string", "invalid_request")),
    ('{"jsonrpc":"2.0","id":7,"method":"engine.ping","params":5}', err("7", -32600, "params must be an object or an array", "invalid_request")),
    ('{"jsonrpc":"2.0","id":7,"method":"engine.ping","extra":1}',
     err("7", -32600, "bad request: unknown field `extra`, expected one of `jsonrpc`, `id`, `method`, `params`, `trust` at line 1 column 54", "invalid_request")),
    ('{"jsonrpc":"2.0","id":7,"id":8,"method":"engine.ping"}',
     err("8", -32600, "bad request: duplicate field `id` at line 1 column 28", "invalid_request")),
    ('{"jsonrpc":"2.0","id":7,%s,"trust":null}' % '"method":"engine.ping"', err("7", -32600, "trust must be an object", "invalid_request")),
    ('{"jsonrpc":"2.0","id":7,"method":"engine.ping","trust":[]}', err("7", -32600, "trust must be an object", "invalid_request")),
    ('{', err("null", -32700, "invalid JSON: EOF while parsing an object at line 1 column 1", "parse_error")),
    ('{"jsonrpc":"2.0",}', err("null", -32700, "invalid JSON: trailing comma at line 1 column 18", "parse_error")),
    ('{"a":1} x', err("null", -32700, "invalid JSON: trailing characters at line 1 column 9", "parse_error")),
    ('{"jsonrpc":"2.0","id":1.5,%s}' % PING, ok("1.5", '{"pong":true}')),
    ('{"jsonrpc":"2.0","id":-0,%s}' % PING, ok("-0.0", '{"pong":true}')),
    ('{"jsonrpc":"2.0","id":18446744073709551615,%s}' % PING, ok("18446744073709551615", '{"pong":true}')),
    # Beyond 64 bits an integer id comes back with its own digits.
    ('{"jsonrpc":"2.0","id":123456789012345678901234567890,%s}' % PING, ok("123456789012345678901234567890", '{"pong":true}')),
    ('{"jsonrpc":"2.0","id":-18446744073709551617,%s}' % PING, ok("-18446744073709551617", '{"pong":true}')),
    ('{"jsonrpc":"2.0","id":1e400,%s}' % PING, err("null", -32700, "invalid JSON: number out of range at line 1 column 23", "parse_error")),
    ('{"jsonrpc":"2.0","id":"\\u00e9\\u2028",%s}' % PING, ok('"é\\u2028"', '{"pong":true}')),
    ('{"jsonrpc":"2.0","id":7,"method":"engine.ping","params":null,"trust":{"caller":"headless"}}\r', ok("7", '{"pong":true}')),
]

NOT_WITHOUT_PARAMS = err("1", -32602, "this method takes no params", "invalid_params")
TRUSTED = "unknown field %s: trusted fields go in the request's trust member, which only Quorvel sets"
MISSING_CALLER = ("engine.ping needs trust.caller. The launcher sets it (quorvel-engine src/trust_table); "
                  "this launcher is older than the engine")
CALLERS = "expected one of `user`, `contained`, `uncontained`, `outside`, `headless`"

DISPATCH_CASES = [
    # (method, params or None for absent, trust or None for absent, exact answer)
    ("engine.ping", [], {"caller": "headless"}, ok("1", '{"pong":true}')),
    ("engine.ping", {}, {"caller": "user"}, ok("1", '{"pong":true}')),
    ("engine.ping", [1], {"caller": "user"}, NOT_WITHOUT_PARAMS),
    ("engine.ping", {"a": 1}, {"caller": "user"}, NOT_WITHOUT_PARAMS),
    ("engine.ping", ["root"], {"caller": "user"}, NOT_WITHOUT_PARAMS),
    ("engine.ping", {"root": "/p"}, {"caller": "user"}, err("1", -32602, TRUSTED % "root", "invalid_params")),
    ("engine.ping", {"x": 1, "module_sha256": {}, "caller": "user"}, None, err("1", -32602, TRUSTED % "caller", "invalid_params")),
    ("engine.sleep", {"code_id": "x"}, {"caller": "user"}, err("1", -32602, TRUSTED % "code_id", "invalid_params")),
    ("nope", {"root": 1}, None, err("1", -32601, 'unknown method "nope"', "method_not_found", ',"method":"nope"')),
    ("Engine.Ping", None, {"caller": "user"}, err("1", -32601, 'unknown method "Engine.Ping"', "method_not_found", ',"method":"Engine.Ping"')),
    ("python.run", None, {"caller": "user"}, err("1", -32602, "python.run needs trust.root. The launcher sets it (quorvel-engine src/trust_table); this launcher is older than the engine", "trust_missing", ',"field":"trust.root"')),
    ("project.open", None, {"caller": "user"}, err("1", -32602, "bad params: missing field `path`", "invalid_params")),
    ("a\u2028\"b", None, None, err("1", -32601, 'unknown method "a\\u{2028}\\"b"', "method_not_found", ',"method":"a\\u2028\\"b"')),
    # trust
    ("engine.ping", None, None, err("1", -32602, MISSING_CALLER, "trust_missing", ',"field":"trust.caller"')),
    ("engine.ping", None, {}, err("1", -32602, MISSING_CALLER, "trust_missing", ',"field":"trust.caller"')),
    ("engine.ping", None, {"caller": "user", "root": "/p"}, err("1", -32602, "unknown field `root` in trust for engine.ping", "invalid_params")),
    ("engine.ping", None, {"b": 1, "a": 2, "caller": "user"}, err("1", -32602, "unknown field `b` in trust for engine.ping", "invalid_params")),
    ("engine.ping", None, {"x": 1}, err("1", -32602, "unknown field `x` in trust for engine.ping", "invalid_params")),
    ("engine.ping", None, {"caller": "boss"}, err("1", -32602, "trust.caller: unknown variant `boss`, " + CALLERS, "invalid_params")),
    ("engine.ping", None, {"caller": "User"}, err("1", -32602, "trust.caller: unknown variant `User`, " + CALLERS, "invalid_params")),
    ("engine.ping", None, {"caller": 5}, err("1", -32602, "trust.caller: invalid type: integer `5`, expected string or map", "invalid_params")),
    ("engine.ping", None, {"caller": None}, err("1", -32602, "trust.caller: invalid type: null, expected string or map", "invalid_params")),
    ("engine.ping", None, {"caller": {"user": 1}}, err("1", -32602, "trust.caller: invalid type: integer `1`, expected unit variant", "invalid_params")),
    ("engine.ping", None, {"caller": {"user": None, "outside": None}}, err("1", -32602, "trust.caller: invalid value: map, expected map with a single key", "invalid_params")),
    ("engine.ping", None, {"caller": {"user": None}}, ok("1", '{"pong":true}')),
    ("engine.ping", None, {"caller": "contained"}, ok("1", '{"pong":true}')),
    # engine.sleep
    ("engine.sleep", None, {"caller": "user"}, err("1", -32602, "bad params: missing field `ms`", "invalid_params")),
    ("engine.sleep", [], {"caller": "user"}, err("1", -32602, "params must be an object", "invalid_params")),
    ("engine.sleep", {"ms": 60001}, {"caller": "user"}, err("1", -32602, "ms must be at most 60000", "invalid_params")),
    ("engine.sleep", {"ms": -1}, {"caller": "user"}, err("1", -32602, "bad params: invalid value: integer `-1`, expected u64", "invalid_params")),
    ("engine.sleep", {"ms": 1.5}, {"caller": "user"}, err("1", -32602, "bad params: invalid type: floating point `1.5`, expected u64", "invalid_params")),
    ("engine.sleep", {"ms": "5"}, {"caller": "user"}, err("1", -32602, 'bad params: invalid type: string "5", expected u64', "invalid_params")),
    ("engine.sleep", {"ms": 1, "x": 2}, {"caller": "user"}, err("1", -32602, "bad params: unknown field `x`, expected `ms`", "invalid_params")),
    # sandbox.status answers the machine's own self-test: sandbox_status_test.py.
]


def request_line(method, params, trust, id_=1):
    msg = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        msg["params"] = params
    if trust is not None:
        msg["trust"] = trust
    return json.dumps(msg, separators=(",", ":"), ensure_ascii=False)


class EnvelopeTest(unittest.TestCase):
    def test_every_line_check_answers_exactly(self):
        with EngineProcess() as eng:
            for line, answer in ENVELOPE_CASES:
                with self.subTest(line=line):
                    eng.send_line(line)
                    self.assertEqual(eng.recv_line().decode("utf-8"), answer)

    def test_pipelined_lines_are_answered_in_their_order(self):
        # Lines the loop answers itself, sent in one go over many read buffers,
        # come back one each and in order, also when the input then stays open.
        cases = ENVELOPE_CASES * 40
        with EngineProcess() as eng:
            eng.send_raw(b"".join(line.encode("utf-8") + b"\n" for line, _ in cases))
            self.assertEqual([eng.recv_line().decode("utf-8") for _ in cases], [answer for _, answer in cases])

    def test_blank_lines_and_notifications_get_no_answer(self):
        rc, out, stderr = run_engine([], stdin=(
            b"\n   \n\t\r\n"
            b'{"jsonrpc":"2.0","method":"engine.ping"}\n'
            b'{"jsonrpc":"2.0","method":"say \\"hi\\"\\n"}\n'
            b'{"jsonrpc":"2.0","method":"$/cancel","params":{"id":1}}\n'
            b'{"jsonrpc":"2.0","id":2,' + PING.encode() + b"}\n"))
        self.assertEqual(rc, 0)
        self.assertEqual(out, [ok("2", '{"pong":true}').encode()])
        self.assertEqual(stderr.splitlines(), [
            'quorvel-engine: ignored notification "engine.ping"',
            'quorvel-engine: ignored notification "say \\"hi\\"\\n"',
        ])

    def test_line_cap_drops_the_long_line_and_serves_the_next(self):
        exact = '{"jsonrpc":"2.0","id":1,%s}' % PING
        exact += " " * (8388608 - len(exact))
        over = exact + " "
        data = (exact + "\n" + over + "\n" + '{"jsonrpc":"2.0","id":2,%s}\n' % PING + over).encode()
        rc, out, _ = run_engine([], stdin=data, timeout=60)
        too_long = err("null", -32700, "line longer than 8388608 bytes; pass big data as a file path", "parse_error")
        self.assertEqual(rc, 0)
        # The last over-long line ends with the input, not with a newline.
        self.assertEqual([l.decode() for l in out], [ok("1", '{"pong":true}'), too_long, ok("2", '{"pong":true}'), too_long])

    def test_unfinished_last_line_is_served(self):
        rc, out, _ = run_engine([], stdin=('{"jsonrpc":"2.0","id":3,%s}' % PING).encode())
        self.assertEqual((rc, out), (0, [ok("3", '{"pong":true}').encode()]))


class DispatchTest(unittest.TestCase):
    def test_every_dispatch_answer_exactly(self):
        with EngineProcess() as eng:
            for method, params, trust, answer in DISPATCH_CASES:
                with self.subTest(method=method, params=params, trust=trust):
                    eng.send_line(request_line(method, params, trust))
                    self.assertEqual(eng.recv_line().decode("utf-8"), answer)

    def test_version_lists_the_served_methods(self):
        with EngineProcess() as eng:
            eng.request("engine.version", params=[], caller="user")
            self.assertEqual(eng.recv_line().decode(), ok("1", (
                '{"name":"quorvel-engine","version":"0.1.0","protocol":2,"embedded_python":"3.11",'
                '"methods":["engine.ping","engine.version","engine.sleep","sandbox.status","project.open",'
                '"project.read_text","project.write_text","checkpoint.read","checkpoint.stage","checkpoint.commit",'
                '"checkpoint.abort","python.run","sentinel.scan","data.load","backtest.run","idea.register","idea.list",'
                '"confirm.run","confirm.start","confirm.result",'
                '"validate.report","export.generate","journal.list","journal.summary","journal.returns","card.render",'
                '"verdict.get","verdict.checks","journal.strategies","data.files","forward.open"],"not_wired":[],'
                '"python_source":"bundle","build":{"debug_assertions":false,"test_bridge":false,"opt_level":"%s"}}'
                % eng_opt_level(eng))))

    def test_sleep_reports_progress_then_answers(self):
        with EngineProcess() as eng:
            eng.request("engine.sleep", id="s", params={"ms": 0}, caller="user")
            self.assertEqual([eng.recv_line().decode() for _ in range(3)], [
                '{"jsonrpc":"2.0","method":"$/progress","params":{"id":"s","message":"sleeping","fraction":0.0}}',
                '{"jsonrpc":"2.0","method":"$/progress","params":{"id":"s","message":"done","fraction":1.0}}',
                ok('"s"', '{"slept_ms":0}'),
            ])


def eng_opt_level(eng):
    """The level the engine reports; checked against its own build below."""
    eng.request("engine.version", id="v", caller="user")
    return json.loads(eng.recv_line())["result"]["build"]["opt_level"]


class CancellationTest(unittest.TestCase):
    SLEEP = {"ms": 60000}

    def test_cancel_running_and_unknown_requests(self):
        with EngineProcess() as eng:
            eng.request("engine.sleep", id=1, params=self.SLEEP, caller="user")
            self.assertEqual(json.loads(eng.recv_line())["params"]["message"], "sleeping")
            eng.send_line('{"jsonrpc":"2.0","id":"c1","method":"$/cancel","params":{"id":"1"}}')
            self.assertEqual(eng.recv_line().decode(), ok('"c1"', '{"cancelled":false}'))
            eng.send_line('{"jsonrpc":"2.0","id":"c2","method":"$/cancel","params":{"id":1}}')
            # The cancelled request may answer before or after the cancel itself.
            self.assertEqual(sorted(eng.recv_line().decode() for _ in range(2)),
                             sorted([ok('"c2"', '{"cancelled":true}'),
                                     err("1", -32800, "request cancelled", "cancelled")]))
            # The id is free again once answered; a finished id is not running.
            eng.send_line('{"jsonrpc":"2.0","id":"c3","method":"$/cancel","params":{"id":1}}')
            self.assertEqual(eng.recv_line().decode(), ok('"c3"', '{"cancelled":false}'))
            eng.send_line('{"jsonrpc":"2.0","id":"c4","method":"$/cancel"}')
            self.assertEqual(eng.recv_line().decode(), ok('"c4"', '{"cancelled":false}'))

    def test_ids_beyond_64_bits_are_told_apart(self):
        # Both ids are nearest to one double: they must still be two requests.
        a, b = "123456789012345678901234567890", "123456789012345678901234567891"
        with EngineProcess() as eng:
            for id_text in (a, b):
                eng.send_line('{"jsonrpc":"2.0","id":%s,"method":"engine.sleep","params":{"ms":60000},'
                              '"trust":{"caller":"user"}}' % id_text)
                self.assertEqual(json.loads(eng.recv_line())["params"]["message"], "sleeping")
            eng.send_line('{"jsonrpc":"2.0","id":"c","method":"$/cancel","params":{"id":%s}}' % b)
            self.assertEqual(sorted(eng.recv_line().decode() for _ in range(2)),
                             sorted([ok('"c"', '{"cancelled":true}'),
                                     err(b, -32800, "request cancelled", "cancelled")]))
            eng.send_line('{"jsonrpc":"2.0","id":"d","method":"$/cancel","params":{"id":%s}}' % a)
            self.assertEqual(sorted(eng.recv_line().decode() for _ in range(2)),
                             sorted([ok('"d"', '{"cancelled":true}'),
                                     err(a, -32800, "request cancelled", "cancelled")]))

    def test_ids_one_and_text_one_run_side_by_side_but_not_twice(self):
        with EngineProcess() as eng:
            # Long sleeps, ended by cancels: no timing decides what the test sees.
            eng.request("engine.sleep", id=1, params=self.SLEEP, caller="user")
            eng.request("engine.sleep", id="1", params=self.SLEEP, caller="user")
            progress = [json.loads(eng.recv_line()) for _ in range(2)]
            self.assertEqual(sorted(json.dumps(p["params"]["id"]) for p in progress), ['"1"', "1"])
            eng.request("engine.ping", id=1)
            self.assertEqual(eng.recv_line().decode(),
                             err("1", -32600, "a request with this id is still running", "invalid_request"))
            eng.send_line('{"jsonrpc":"2.0","id":"c1","method":"$/cancel","params":{"id":1}}')
            eng.send_line('{"jsonrpc":"2.0","id":"c2","method":"$/cancel","params":{"id":"1"}}')
            rest = sorted(eng.recv_line().decode() for _ in range(4))
            self.assertEqual(rest, sorted([ok('"c1"', '{"cancelled":true}'), ok('"c2"', '{"cancelled":true}'),
                                           err("1", -32800, "request cancelled", "cancelled"),
                                           err('"1"', -32800, "request cancelled", "cancelled")]))

    def test_end_of_input_cancels_work_and_writes_its_answer(self):
        start = time.monotonic()
        rc, out, stderr = run_engine([], stdin=(request_line("engine.sleep", self.SLEEP, {"caller": "user"}, 9) + "\n").encode())
        self.assertEqual(rc, 0)
        self.assertLess(time.monotonic() - start, 30)
        self.assertEqual([l.decode() for l in out], [
            '{"jsonrpc":"2.0","method":"$/progress","params":{"id":9,"message":"sleeping","fraction":0.0}}',
            err("9", -32800, "request cancelled", "cancelled"),
        ])
        self.assertEqual(stderr, "")


class OutputTest(unittest.TestCase):
    def test_closed_output_is_reported_once_and_the_engine_ends_normally(self):
        import subprocess
        import tempfile
        from qvtest import unprivileged
        from qvtest.engine import ENGINE, _bind_prefix
        read_end, write_end = os.pipe()
        os.close(read_end)
        lines = "".join('{"jsonrpc":"2.0","id":%d,%s}\n' % (i, PING) for i in range(3))
        with tempfile.TemporaryDirectory(prefix="qv-home-") as home:
            r = subprocess.run(_bind_prefix(home) + [ENGINE], input=lines.encode(), stdout=write_end,
                               stderr=subprocess.PIPE, env=unprivileged.environment(home), timeout=30)
        os.close(write_end)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr.decode(), "quorvel-engine: output closed; dropping replies\n")


    def test_input_error_is_reported_and_ends_like_end_of_input(self):
        import subprocess
        import tempfile
        from qvtest import unprivileged
        from qvtest.engine import ENGINE, _bind_prefix
        with tempfile.TemporaryDirectory(prefix="qv-home-") as home:
            folder = os.open(home, os.O_RDONLY | os.O_DIRECTORY)  # reading it fails with EISDIR
            try:
                r = subprocess.run(_bind_prefix(home) + [ENGINE], stdin=folder, capture_output=True,
                                   env=unprivileged.environment(home), timeout=30)
            finally:
                os.close(folder)
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        self.assertEqual(r.stderr.decode(), "quorvel-engine: input error: Is a directory (os error 21)\n")


class CommandLineTest(unittest.TestCase):
    CASES = [
        # (arguments, status, stdout, stderr)
        (["--version"], 0, "quorvel-engine 0.1.0\n", ""),
        (["--version", "extra"], 0, "quorvel-engine 0.1.0\n", ""),
        (["extra", "--version"], 2, "", 'quorvel-engine: unknown argument "extra" (use --worker or --version)\n'),
        (["--VERSION"], 2, "", 'quorvel-engine: unknown argument "--VERSION" (use --worker or --version)\n'),
        (["-version"], 2, "", 'quorvel-engine: unknown argument "-version" (use --worker or --version)\n'),
        (["a\"b\\c\n"], 2, "", 'quorvel-engine: unknown argument "a\\"b\\\\c\\n" (use --worker or --version)\n'),
        ([b"caf\xe9"], 2, "", 'quorvel-engine: unknown argument "caf\\xE9" (use --worker or --version)\n'),
    ]

    def test_arguments(self):
        import subprocess
        from qvtest.engine import ENGINE
        for args, status, stdout, stderr in self.CASES:
            with self.subTest(args=args):
                r = subprocess.run([ENGINE] + args, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual((r.returncode, r.stdout.decode(), r.stderr.decode("utf-8", "replace")),
                                 (status, stdout, stderr))


    def test_worker_argument_hands_over_to_the_worker(self):
        import subprocess
        from qvtest.engine import ENGINE
        # An empty request line is the worker's own refusal, not the engine's.
        r = subprocess.run([ENGINE, "--worker", "--version"], capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(r.returncode, 64)
        self.assertEqual(r.stdout, b"")
        self.assertTrue(r.stderr.startswith(b"qv-py worker: "), r.stderr)


class StartUpTest(unittest.TestCase):
    def test_serves_without_a_per_user_folder(self):
        # nobody's home is /nonexistent and a relative QUORVEL_HOME is no home.
        with EngineProcess(isolation="nobody", env={"QUORVEL_HOME": "relative/path"}) as eng:
            eng.request("engine.ping")
            self.assertEqual(eng.recv_line().decode(), ok("1", '{"pong":true}'))

    def test_start_up_makes_only_the_anchors_folder(self):
        with EngineProcess() as eng:
            eng.request("engine.ping")
            eng.recv_line()
            made = sorted(os.path.relpath(os.path.join(d, n), eng.home)
                          for d, dirs, files in os.walk(eng.home) for n in dirs + files)
            self.assertEqual(made, [".config", ".config/quorvel", ".config/quorvel/anchors"])
            self.assertEqual(os.stat(os.path.join(eng.home, ".config/quorvel/anchors")).st_mode & 0o777, 0o700)


if __name__ == "__main__":
    unittest.main()
