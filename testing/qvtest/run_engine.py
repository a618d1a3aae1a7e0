"""An engine with one open project of strategy files, for python.run under
one sandbox backend, warm or cold (QUORVEL_WARM_START=off), as root
("bind") or as nobody.

    engine = RunEngine("landlock", "nobody", True, {"s.py": SOURCE, "prices.csv": CSV})
    reply = engine.run("s.py", "prices.csv")
    engine.close()  # its standard error

Further keyword arguments go to EngineProcess (args, program).
"""

import hashlib
import os

from qvtest import unprivileged
from qvtest.engine import EngineProcess
from qvtest.workers import zygote_pids


class RunEngine:
    def __init__(self, backend, isolation, warm, files, env=None, **engine_args):
        env = dict({"QUORVEL_SANDBOX_BACKEND": backend}, **(env or {}))
        if not warm:
            env["QUORVEL_WARM_START"] = "off"
        self.files = files
        self.eng = EngineProcess(env=env, isolation=isolation, **engine_args).start()
        home = os.path.realpath(self.eng.home)
        self.root = os.path.join(home, "proj")
        os.mkdir(self.root)
        for name, text in files.items():
            with open(os.path.join(self.root, name), "w") as f:
                f.write(text)
        if isolation == "nobody":
            unprivileged.hand_over(home)
        self.next_id = 1
        assert "result" in self.call("project.open", {"path": self.root}, {"caller": "user"})

    def call(self, method, params, trust):
        self.next_id += 1
        self.eng.request(method, id=self.next_id, params=params, trust=trust)
        return self.eng.reply(timeout=180)

    def run(self, name, data_path, reply=True):
        """python.run of the project's file `name`, reviewed as it is; its
        reply, or (reply=False) nothing: the reply is read later."""
        digest = hashlib.sha256(self.files[name].encode()).hexdigest()
        trust = {"caller": "user", "root": self.root, "runtime_outside_project": True, "expected_sha256": digest}
        params = {"file": name, "entry": "strategy", "data_path": data_path, "no_ask": False}
        if reply:
            return self.call("python.run", params, trust)
        self.next_id += 1
        self.eng.request("python.run", id=self.next_id, params=params, trust=trust)
        return None

    def zygotes(self):
        return zygote_pids(self.eng.proc.pid)

    def close(self):
        self.eng.close()
        return self.eng.stderr_text()
