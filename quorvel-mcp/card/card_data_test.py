"""The card data resource, read with the official MCP client in a pinned
project: the data is cut out of the page the engine rendered, and a run the
engine cannot render is an unknown resource. The engine is a stand-in that
answers card.render with the card page filled in."""
import json
import os
import pathlib
import shutil
import tempfile
import unittest

from qvtest.mcp_session import McpSession, SOURCE

PAGE = (pathlib.Path(SOURCE) / ".." / "qv-card-page" / "result_card.html").read_text(encoding="utf-8")
RUN = "0123456789abcdef0123456789abcdef"
DATA = {"run_id": RUN, "verdict": {"label": "Robust", "fails": 0, "checks": 3},
        "text": "a </script> and \u2028 stay text", "stats": {"cagr": 0.1, "sharpe": 1.5}}


def filled(data):
    # As the engine writes it: nothing in the JSON can close the script.
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    text = text.replace("<", "\\u003c").replace("/", "\\/").replace("\u2028", "\\u2028")
    return PAGE.replace("/*QN_CARD_DATA*/null", text)


class CardDataTest(unittest.TestCase):
    def read(self, answers, uri):
        root = os.path.realpath(tempfile.mkdtemp(prefix="qv-project-"))
        os.mkdir(os.path.join(root, ".quorvel"))
        session = McpSession(plan={"answers": answers}, cwd=root, env={"QUORVEL_MCP_PINNED_ROOT": root})
        try:
            out = session.sdk("resources", uris=[uri])
            return out["reads"][0], session.lines("received.log"), root
        finally:
            session.close()
            shutil.rmtree(root, ignore_errors=True)

    def test_the_data_comes_out_of_the_rendered_page(self):
        read, received, root = self.read({"card.render": {"html": filled(DATA)}}, "lab://runs/%s/card" % RUN)
        [item] = read["contents"]
        self.assertEqual(item["mimeType"], "application/json")
        self.assertEqual(json.loads(item["text"]), DATA)
        asked = [r for r in received if r["method"] == "card.render"]
        self.assertEqual([(r["params"], r["trust"]) for r in asked],
                         [({"run_id": RUN}, {"caller": "headless", "root": root})])

    def test_no_page_is_an_unknown_resource(self):
        uri = "lab://runs/%s/card" % RUN
        unknown = {"code": -32002, "message": "no such Quorvel resource", "data": {"uri": uri}}
        for answer in [{"html": 5}, {"html": "<html>no data</html>"}, {"html": "const DATA = {;\n"}]:
            read, _, _ = self.read({"card.render": answer}, uri)
            self.assertEqual(read, unknown, answer)


if __name__ == "__main__":
    unittest.main()
