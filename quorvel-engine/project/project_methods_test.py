"""project.open, the project text files and checkpoints, over JSON-RPC."""

import base64
import json
import os
import shutil
import stat
import tempfile
import time
import unittest

from qvtest import unprivileged
from qvtest.engine import BUILD_DIR, EngineProcess

MB5 = 5 * 1024 * 1024


class Session:
    """One engine and one project folder below its throwaway home."""

    def __init__(self, isolation="bind"):
        self.eng = EngineProcess(isolation=isolation).start()
        self.next_id = 0
        self.root = os.path.realpath(os.path.join(self.eng.home, "proj"))
        os.mkdir(self.root)
        if isolation == "nobody":
            os.chown(self.root, 65534, 65534)

    def close(self):
        self.eng.close()

    def call(self, method, params=None, root="default", caller="user"):
        self.next_id += 1
        trust = {"caller": caller}
        if root is not None or method != "project.open":
            trust["root"] = self.root if root == "default" else root
        if method == "project.open":
            trust = {"caller": caller}
        self.eng.request(method, id=self.next_id, params=params, trust=trust)
        reply = self.eng.recv()
        assert reply["id"] == self.next_id, reply
        return reply.get("result", reply.get("error"))

    def open(self, path=None):
        return self.call("project.open", {"path": path or self.root})

    def path(self, rel):
        return os.path.join(self.root, rel)

    def put(self, rel, data=b"x"):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), "wb") as f:
            f.write(data)


def file_id(path):
    st = os.stat(path, follow_symlinks=False)
    return "%x:%x" % (st.st_dev, st.st_ino)


def err(code, kind, message, path=None, **more):
    data = {"kind": kind}
    if path is not None:
        data["path"] = path
    data.update(more)
    return {"code": code, "message": message, "data": data}


class ProjectOpenTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()

    def tearDown(self):
        self.s.close()

    def test_first_open_makes_the_engine_folders_then_keeps_the_id(self):
        s = self.s
        first = s.open()
        self.assertEqual(list(first), ["path", "quorvel_dir", "cache_dir", "created", "project_id"])
        self.assertEqual(first["path"], s.root)
        self.assertEqual(first["quorvel_dir"], s.root + "/.quorvel")
        self.assertEqual(first["cache_dir"], s.root + "/.quorvel/cache")
        self.assertTrue(first["created"])
        self.assertRegex(first["project_id"], "^[0-9a-f]{32}$")
        self.assertTrue(os.path.isdir(s.path(".quorvel/cache")))
        with open(s.path(".quorvel/project.json")) as f:
            self.assertEqual(f.read(), '{"id":"%s"}' % first["project_id"])
        again = s.open(s.root + "//")
        self.assertFalse(again["created"])
        self.assertEqual(again["project_id"], first["project_id"])

    def test_refusals(self):
        s = self.s
        s.put("file.txt")
        os.symlink(s.root, os.path.join(s.eng.home, "alias"))
        self.assertEqual(s.call("project.open", {"path": "proj"}),
                         err(-32602, "invalid_params", "path must be absolute: proj"))
        self.assertEqual(s.call("project.open", {"path": s.path("file.txt")}),
                         err(-32602, "invalid_params", "not a folder: " + s.path("file.txt")))
        missing = s.path("none")
        self.assertEqual(s.call("project.open", {"path": missing}),
                         err(-32003, "io_error", "cannot open %s: No such file or directory (os error 2)" % missing,
                             missing))
        self.assertEqual(s.call("project.open", {"path": os.path.join(s.eng.home, "alias")})["path"], s.root)
        self.assertEqual(s.call("project.open", {}),
                         err(-32602, "invalid_params", "bad params: missing field `path`"))
        self.assertEqual(s.call("project.open", {"path": s.root, "x": 1})["code"], -32602)

    def test_engine_folders_and_the_runtime_cannot_be_projects(self):
        # As nobody the base folder is the one below QUORVEL_HOME, whose path
        # the test and the engine spell alike.
        self.s.close()
        s = self.s = Session(isolation="nobody")
        base = os.path.join(s.eng.home, ".config", "quorvel")
        os.makedirs(os.path.join(base, "inner"), exist_ok=True)
        unprivileged.hand_over(s.eng.home)
        message = "this folder holds Quorvel's own trial records and cannot be a project"
        for path in (base, os.path.join(base, "inner")):
            self.assertEqual(s.call("project.open", {"path": path}), err(-32602, "engine_owned", message, path))
        # A parent of the base folder is an ordinary folder.
        parent = s.call("project.open", {"path": os.path.join(s.eng.home, ".config")})
        self.assertTrue(parent.get("created"), parent)
        build = os.path.realpath(BUILD_DIR)
        self.assertEqual(s.call("project.open", {"path": build}),
                         err(-32602, "python_in_project",
                             "this folder holds the Python Quorvel runs, so it cannot be a project", build))
        self.assertFalse(os.path.exists(os.path.join(build, ".quorvel")))

    def test_engine_folders_must_be_plain(self):
        s = self.s
        elsewhere = os.path.join(s.eng.home, "elsewhere")
        os.makedirs(os.path.join(elsewhere, "cache"))
        cases = [
            (lambda: os.symlink(elsewhere, s.path(".quorvel")), ".quorvel"),
            (lambda: (os.makedirs(s.path(".quorvel")), os.symlink(elsewhere, s.path(".quorvel/cache"))),
             ".quorvel/cache"),
            (lambda: s.put("exports"), "exports"),
        ]
        for plant, folder in cases:
            with self.subTest(folder=folder):
                for name in (".quorvel", "exports"):
                    p = s.path(name)
                    if os.path.islink(p) or os.path.isfile(p):
                        os.remove(p)
                    elif os.path.isdir(p):
                        shutil.rmtree(p)
                plant()
                full = s.path(folder)
                self.assertEqual(s.open(), err(-32602, "symlink",
                                               full + " must be a plain folder (not a link or a file)", full))
        shutil.rmtree(s.path("exports"), ignore_errors=True)
        os.remove(s.path("exports"))
        os.makedirs(s.path(".quorvel/cache"), exist_ok=True)
        os.symlink(elsewhere + "/id.json", s.path(".quorvel/project.json"))
        pj = s.path(".quorvel/project.json")
        self.assertEqual(s.open(), err(-32602, "symlink", pj + " must be a plain file (not a link)", pj))
        self.assertFalse(os.path.exists(elsewhere + "/id.json"))

    def test_open_sweeps_stale_temporaries(self):
        s = self.s
        now = time.time()
        cases = [("sub/.quorvel-tmp-a", 660, False), ("sub/.QUORVEL-TMP-b", 660, False),
                 ("sub/.quorvel-tmp-c", 540, True), ("1/2/3/4/5/6/7/.quorvel-tmp-d", 660, True)]
        for rel, age, _ in cases:
            s.put(rel)
            os.utime(s.path(rel), (now - age, now - age))
        s.open()
        for rel, _, kept in cases:
            self.assertEqual(os.path.exists(s.path(rel)), kept, rel)

    def test_requests_are_bound_to_the_open_project(self):
        s = self.s
        self.assertEqual(s.call("project.read_text", {"path": "a"}),
                         err(-32002, "no_project", "open a project first (project.open)"))
        s.open()
        s.put("a", b"A")
        self.assertEqual(s.call("project.read_text", {"path": "a"}, root=s.root + "/")["text"], "A")
        self.assertEqual(s.call("project.read_text", {"path": "a"}, root=None)["text"], "A")
        other = os.path.join(s.eng.home, "other")
        self.assertEqual(s.call("project.read_text", {"path": "a"}, root=other, caller="headless"),
                         err(-32002, "project_changed",
                             "another project is open now (%s), not %s" % (s.root, other), s.root))


class ProjectTextTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()
        self.s.open()

    def tearDown(self):
        self.s.close()

    def read(self, rel):
        return self.s.call("project.read_text", {"path": rel})

    def write(self, rel, text):
        return self.s.call("project.write_text", {"path": rel, "text": text})

    def test_write_then_read_with_identities(self):
        s = self.s
        self.assertEqual(self.read("none.py"), {"text": None, "id": None})
        self.assertEqual(self.read("nodir/none.py"), {"text": None, "id": None})
        made = self.write("pkg/mod.py", "x = 1\r\n")
        self.assertEqual(made, {"bytes": 7, "id": file_id(s.path("pkg/mod.py")), "replaced": None})
        os.chmod(s.path("pkg/mod.py"), 0o640)
        again = self.write("pkg/mod.py", "y = \u00e9\n")
        self.assertEqual(again["bytes"], 7)
        self.assertEqual(again["replaced"], made["id"])
        self.assertNotEqual(again["id"], made["id"])
        self.assertEqual(stat.S_IMODE(os.stat(s.path("pkg/mod.py")).st_mode), 0o640)
        self.assertEqual(self.read("./pkg/mod.py"), {"text": "y = \u00e9\n", "id": again["id"]})
        self.assertEqual(os.listdir(s.path("pkg")), ["mod.py"])

    def test_size_cap_and_text_only(self):
        s = self.s
        self.assertEqual(self.write("big.txt", "a" * MB5)["bytes"], MB5)
        self.assertEqual(len(self.read("big.txt")["text"]), MB5)
        self.assertEqual(self.write("bigger.txt", "a" * (MB5 + 1)),
                         err(-32003, "too_large", "file is larger than 5 MB: bigger.txt", "bigger.txt"))
        self.assertFalse(os.path.exists(s.path("bigger.txt")))
        s.put("bigger.txt", b"a" * (MB5 + 1))
        self.assertEqual(self.read("bigger.txt"),
                         err(-32003, "too_large", "file is larger than 5 MB: bigger.txt", "bigger.txt"))
        s.put("latin1.txt", b"caf\xe9")
        self.assertEqual(self.read("latin1.txt"), err(-32003, "io_error", "not UTF-8 text: latin1.txt", "latin1.txt"))

    def test_path_rules(self):
        s = self.s
        git = "{} is in a .git folder: Quorvel does not write there"
        owned_w = "{} is in a folder only Quorvel writes"
        cases = [
            ("a/.GIT/x", err(-32602, "git_dir", git.format("a/.GIT/x"), "a/.GIT/x")),
            ("GIT~1/x", err(-32602, "git_dir", git.format("GIT~1/x"), "GIT~1/x")),
            ("exports/a.py", err(-32602, "engine_owned", owned_w.format("exports/a.py"), "exports/a.py")),
            ("Exports/a.py", err(-32602, "engine_owned", owned_w.format("Exports/a.py"), "Exports/a.py")),
            (".quorvel/x", err(-32602, "engine_owned", owned_w.format(".quorvel/x"), ".quorvel/x")),
            ("../x", err(-32602, "outside_project", "../x: path leaves the project folder", "../x")),
            ("/etc/x", err(-32602, "outside_project", "/etc/x: path leaves the project folder", "/etc/x")),
            ("a:b", err(-32602, "bad_name", "a:b: path contains ':': \"a:b\"", "a:b")),
            ("", err(-32602, "bad_name", ": path is empty", "")),
            (".", err(-32602, "bad_name", ".: path names no file", ".")),
            ("x/.quorvel-tmp-1", err(-32602, "bad_name",
                                     'x/.quorvel-tmp-1: names starting ".quorvel-tmp-" are the app\'s temp files: '
                                     '".quorvel-tmp-1"', "x/.quorvel-tmp-1")),
        ]
        for rel, expected in cases:
            with self.subTest(rel=rel):
                self.assertEqual(self.write(rel, "x"), expected)
        self.assertFalse(os.path.exists(s.path("exports")))
        self.assertFalse(os.path.exists(s.path("a")))
        for rel in (".gitignore", "a/.github/x"):
            self.assertEqual(self.write(rel, "x")["bytes"], 1)
        # A plain file named exports may be written; once the folder exists it is not a file.
        self.assertEqual(self.write("exports", "x")["bytes"], 1)
        os.remove(s.path("exports"))
        os.mkdir(s.path("exports"))
        self.assertEqual(self.write("exports/a.py", "x")["code"], -32602)
        self.assertEqual(self.write("exports", "x"), err(-32003, "io_error", "not a file: exports", "exports"))
        s.put("exports/a.py", b"A")
        self.assertEqual(self.read("exports/a.py")["text"], "A")
        s.put(".git/config", b"[core]")
        self.assertEqual(self.read(".git/config")["text"], "[core]")
        self.assertEqual(self.read(".quorvel/project.json"),
                         err(-32602, "engine_owned", ".quorvel/project.json is in a folder only Quorvel reads",
                             ".quorvel/project.json"))

    def test_links_and_locked_files(self):
        s = self.s
        outside = os.path.join(s.eng.home, "secret.txt")
        with open(outside, "w") as f:
            f.write("secret")
        s.put("real/a.txt", b"A")
        os.symlink("real/a.txt", s.path("inside"))
        os.symlink("../secret.txt", s.path("out"))
        os.symlink(outside, s.path("abs"))
        os.symlink(".quorvel", s.path("qlink"))
        s.put("one.txt", b"1")
        os.link(s.path("one.txt"), s.path("twin.txt"))
        s.put("ro.txt", b"keep")
        os.chmod(s.path("ro.txt"), 0o444)
        self.assertEqual(self.read("inside")["text"], "A")
        for rel in ("out", "abs"):
            self.assertEqual(self.read(rel), err(-32602, "outside_project", rel + ": path leaves the project folder", rel))
        self.assertEqual(self.write("inside", "x"),
                         err(-32602, "symlink", "inside: refusing to write through a symlink", "inside"))
        self.assertEqual(self.write("out", "x")["data"]["kind"], "symlink")
        self.assertEqual(self.write("qlink/x", "x"),
                         err(-32602, "engine_owned", "qlink/x is in a folder only Quorvel writes", "qlink/x"))
        hard = "{}: refusing a file with 2 hard links (one may be outside the project)"
        self.assertEqual(self.read("twin.txt"), err(-32602, "hard_link", hard.format("twin.txt"), "twin.txt"))
        self.assertEqual(self.write("twin.txt", "x"), err(-32602, "hard_link", hard.format("twin.txt"), "twin.txt"))
        self.assertEqual(self.write("ro.txt", "x"),
                         err(-32003, "io_error", "cannot write ro.txt: the file is read-only", "ro.txt"))
        with open(outside) as f:
            self.assertEqual(f.read(), "secret")
        with open(s.path("ro.txt")) as f:
            self.assertEqual(f.read(), "keep")


class CheckpointTest(unittest.TestCase):
    def setUp(self):
        self.s = Session()
        self.s.open()

    def tearDown(self):
        self.s.close()

    def stage(self, txn, rel, data=None, **kw):
        params = {"txn": txn, "path": rel}
        if data is not None:
            params["bytes"] = base64.b64encode(data).decode()
        params.update(kw)
        return self.s.call("checkpoint.stage", params)

    def commit(self, txn):
        return self.s.call("checkpoint.commit", {"txn": txn})

    def test_stage_and_commit_restore_and_delete(self):
        s = self.s
        s.put("a.py", b"new a")
        s.put("gone/old.py", b"old")
        self.assertEqual(s.call("checkpoint.read", {"path": "a.py"}), {"bytes": base64.b64encode(b"new a").decode()})
        self.assertEqual(s.call("checkpoint.read", {"path": "none.py"}), {"bytes": None})
        self.assertEqual(self.stage("t1", "a.py", b"old a"), {"staged": True})
        self.assertEqual(self.stage("t1", "deep/er/b.py", b"b"), {"staged": True})
        self.assertEqual(self.stage("t1", "gone/old.py"), {"staged": True})
        self.assertEqual(self.stage("t1", "never/was.py", bytes=None), {"staged": True})
        with open(s.path("a.py"), "rb") as f:
            self.assertEqual(f.read(), b"new a")  # nothing changes before the commit
        self.assertEqual(self.commit("t1"), {"results": [
            {"path": "a.py", "status": "restored"},
            {"path": "deep/er/b.py", "status": "restored"},
            {"path": "gone/old.py", "status": "deleted"},
            {"path": "never/was.py", "status": "deleted"},
        ]})
        with open(s.path("a.py"), "rb") as f:
            self.assertEqual(f.read(), b"old a")
        self.assertFalse(os.path.exists(s.path("gone/old.py")))
        self.assertEqual(self.commit("t1"), err(-32602, "invalid_params", "no such txn"))
        self.assertEqual(s.call("checkpoint.abort", {"txn": "t1"}), {"aborted": False})

    def test_commit_goes_on_past_skips_and_stops_at_a_failure(self):
        s = self.s
        for name in ("l.py", "d.py", "after.py"):
            self.assertEqual(self.stage("t", name, b"x"), {"staged": True})
        os.symlink("after.py", s.path("l.py"))
        os.mkdir(s.path("d.py"))
        self.assertEqual(self.commit("t"), {"results": [
            {"path": "l.py", "status": "skipped", "kind": "symlink"},
            {"path": "d.py", "status": "failed", "kind": "io_error"},
            {"path": "after.py", "status": "not_done"},
        ]})
        self.assertEqual(sorted(os.listdir(s.root)), [".quorvel", "d.py", "l.py"])  # temporaries gone

    def test_abort_removes_what_staging_made(self):
        s = self.s
        self.assertEqual(self.stage("t", "x/y/z.py", b"z"), {"staged": True})
        self.assertEqual(s.call("checkpoint.abort", {"txn": "t"}), {"aborted": True})
        self.assertEqual(sorted(os.listdir(s.root)), [".quorvel"])

    def test_transaction_rules(self):
        s = self.s
        bad_txn = err(-32602, "invalid_params", "txn must be 1 to 64 letters, digits, - or _")
        for txn in ("", "a" * 65, "a.b"):
            self.assertEqual(self.stage(txn, "a.py", b"x"), bad_txn)
            self.assertEqual(self.commit(txn), bad_txn)
        self.assertEqual(self.stage("a" * 64, "a/./b.py", b"x"), {"staged": True})
        self.assertEqual(self.stage("a" * 64, "a/b.py", b"y"),
                         err(-32602, "invalid_params", "a/b.py is staged twice"))
        for txn in ("t2", "t3", "t4"):
            self.assertEqual(self.stage(txn, "c.py", b"x"), {"staged": True})
        self.assertEqual(self.stage("t5", "d.py", b"x"),
                         err(-32602, "invalid_params", "too many reverts are staged at once"))
        self.assertEqual(self.stage("t4", "d.py", b"x"), {"staged": True})
        self.assertEqual(self.stage("t4", "e.py", b"x", bytes="Zg="), err(-32602, "invalid_params", "bytes is not base64"))
        self.assertEqual(self.s.call("checkpoint.stage", {"txn": "t4", "path": "big", "bytes": base64.b64encode(b"a" * (MB5 + 1)).decode()}),
                         err(-32003, "too_large", "file is larger than 5 MB: big", "big"))
        self.assertEqual(self.stage("t4", "exact", b"a" * MB5), {"staged": True})
        self.assertEqual(self.stage("t4", "q/.git/x", b"x"),
                         err(-32602, "git_dir", "q/.git/x is in a .git folder: Quorvel does not write there", "q/.git/x"))
        self.assertEqual(s.call("checkpoint.read", {"path": ".quorvel/project.json"})["data"]["kind"], "engine_owned")
        os.mkdir(s.path("exports"))
        self.assertEqual(s.call("checkpoint.read", {"path": "exports/a.py"})["data"]["kind"], "engine_owned")
        self.assertEqual(s.call("checkpoint.read", {"path": ".git/config"})["data"]["kind"], "git_dir")
        self.assertEqual(s.call("checkpoint.read", {"path": "a.py"}, root=None),
                         err(-32602, "invalid_params",
                             "checkpoint methods need trust.root: the project the checkpoint belongs to"))

    def test_a_replaced_project_folder_is_refused(self):
        s = self.s
        self.assertEqual(self.stage("t", "a.py", b"x"), {"staged": True})
        os.rename(s.root, s.root + "-moved")
        os.mkdir(s.root)
        changed = err(-32002, "root_changed", "the project folder changed since it was opened: " + s.root, s.root)
        self.assertEqual(s.call("checkpoint.read", {"path": "a.py"}), changed)
        self.assertEqual(self.stage("t", "b.py", b"x"), changed)
        self.assertEqual(self.commit("t"), changed)
        self.assertEqual(self.commit("t"), err(-32602, "invalid_params", "no such txn"))  # dropped
        s.open()
        self.assertEqual(self.stage("t", "a.py", b"x"), {"staged": True})

    def test_an_open_transaction_survives_the_temporary_sweep(self):
        s = self.s
        self.assertEqual(self.stage("t", "a.py", b"kept"), {"staged": True})
        old = time.time() - 3600
        for name in os.listdir(s.root):
            if name.startswith(".quorvel-tmp-"):
                os.utime(s.path(name), (old, old))
        s.open()  # sweeps temporaries older than 600 s, but not this one
        self.assertEqual(self.commit("t"), {"results": [{"path": "a.py", "status": "restored"}]})
        with open(s.path("a.py"), "rb") as f:
            self.assertEqual(f.read(), b"kept")


class UnprivilegedTest(unittest.TestCase):
    """Failures that only a user bound by permission bits sees."""

    def test_unwritable_project_folder(self):
        s = Session(isolation="nobody")
        try:
            os.chmod(s.root, 0o555)
            q = s.root + "/.quorvel"
            self.assertEqual(s.open(), err(-32003, "io_error",
                                           "cannot create %s: Permission denied (os error 13)" % q, s.root))
            os.chmod(s.root, 0o755)
            self.assertTrue(s.open()["created"])
            os.mkdir(s.path("locked"))
            os.chmod(s.path("locked"), 0o555)
            self.assertEqual(s.call("project.write_text", {"path": "locked/a.py", "text": "x"}),
                             err(-32003, "io_error", "cannot write locked/a.py: Permission denied (os error 13)",
                                 "locked/a.py"))
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
