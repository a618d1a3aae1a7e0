"""The idea requests' test pieces: a project session that registers ideas
and looks into the vault, and price files that can or cannot carry a fair
held-back tail."""

import datetime
import hashlib
import math
import os
import random

from qvtest.project_session import ProjectSession

REASON = "momentum persists for a few days after a breakout"


def daily_csv(bars, seed=1, header="date,close", start=datetime.date(2020, 1, 1), step=datetime.timedelta(days=1)):
    rng = random.Random(seed)
    price, lines = 100.0, [header]
    for i in range(bars):
        price *= math.exp(rng.gauss(0, 0.01))
        lines.append("%s,%.6f" % ((start + i * step).isoformat(), price))
    return "\n".join(lines) + "\n"


def minute_csv(bars, seed=2):
    rng = random.Random(seed)
    start = datetime.datetime(2024, 3, 4, 9, 30)
    price, lines = 100.0, ["timestamp,close"]
    for i in range(bars):
        price *= math.exp(rng.gauss(0, 0.001))
        lines.append("%s,%.6f" % ((start + datetime.timedelta(minutes=i)).isoformat(), price))
    return "\n".join(lines) + "\n"


class Session(ProjectSession):
    def register(self, data_path, title="breakout momentum", reason=REASON, caller="headless", **trust):
        return self.call("idea.register", {"data_path": data_path, "title": title, "reason": reason},
                         trust=dict({"caller": caller, "root": self.root, "slice_market": "unset"}, **trust))

    def backtest(self, params, caller="user", code=None):
        """backtest.run's answer, past its $/progress notifications; an agent
        caller names the approved text of the strategy file, `code`."""
        pins = {}
        if code is not None:
            digest = hashlib.sha256(code.encode()).hexdigest()
            pins = {"expected_sha256": digest, "module_sha256": {params["file"]: digest}}
        self.next_id += 1
        self.eng.request("backtest.run", id=self.next_id, params=params,
                         trust=dict({"caller": caller, "root": self.root, "expected_sha256": None,
                                     "module_sha256": None, "runtime_outside_project": False}, **pins))
        while True:
            msg = self.eng.recv(timeout=120)
            if msg.get("method") != "$/progress":
                assert msg["id"] == self.next_id, msg
                return msg.get("result", msg.get("error"))

    def vault(self):
        return os.path.join(self.eng.home, ".config", "quorvel", "vault")

    def slices(self):
        folder = os.path.join(self.vault(), "slices")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []
