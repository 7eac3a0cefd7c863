"""Tag files loaded for the game module (through its tag probe): lookups,
the same file twice, refused files and the two table limits."""

import os
import re
import sys
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "fixtures"))
import make_tags  # noqa: E402

TAG_LINE = (r"^tg tag file=(-?\d+) found=(\d) origin=(\S+) (\S+) (\S+) axis0=(\S+) (\S+) (\S+) "
            r"axis2=(\S+) (\S+) (\S+)$")

TWO_TAGS = make_tags.build_tags([
    ("tag_head", (0, 0, 56)),
    ("tag_weapon", (1.5, -2, 3), ((0, 1, 0), (-1, 0, 0), (0, 0.5, 0.25))),
])


class TagTest(ServerTestCase):
    def start(self, files):
        extra = {"ovmain/" + name: data for name, data in files.items()}
        srv = svhelp.start_map(self, base=svhelp.base_files(extra=extra))
        self.game = os.path.join(srv.base, "ovmain")
        return srv

    def probe(self, srv, path, tag):
        m = srv.command("tg_tag %s %s" % (path, tag), TAG_LINE)
        return int(m.group(1)), int(m.group(2)), [float(v) for v in m.groups()[2:]]

    def test_lookups_and_the_same_file_twice(self):
        srv = self.start({"models/a.tag": TWO_TAGS, "models/b.tag": make_tags.build_tags([("tag_head", (9, 9, 9))])})
        self.assertEqual(self.probe(srv, "models/a.tag", "tag_weapon"),
                         (1, 1, [1.5, -2, 3, 0, 1, 0, 0, 0.5, 0.25]))
        self.assertEqual(self.probe(srv, "models/a.tag", "TAG_HEAD")[:3], (1, 1, [0, 0, 56, 1, 0, 0, 0, 0, 1]))
        self.assertEqual(self.probe(srv, "models/a.tag", "tag_none")[:2], (1, 0))
        # Each file keeps its own tags.
        self.assertEqual(self.probe(srv, "models/b.tag", "tag_head")[:3], (2, 1, [9, 9, 9, 1, 0, 0, 0, 0, 1]))

        # A loaded path, in any letter case, is not read again.
        with open(os.path.join(self.game, "models", "a.tag"), "wb") as f:
            f.write(make_tags.build_tags([("tag_head", (7, 7, 7))]))
        self.assertEqual(self.probe(srv, "MODELS/A.tag", "tag_head")[:3], (1, 1, [0, 0, 56, 1, 0, 0, 0, 0, 1]))

        # The next map spawn forgets every tag file.
        srv.send("map arena")
        srv.wait_for(svhelp.SPAWN_END, timeout=20)
        self.assertEqual(self.probe(srv, "models/a.tag", "tag_head")[:3], (1, 1, [7, 7, 7, 1, 0, 0, 0, 0, 1]))
        self.assertEqual(srv.quit(), 0)

    def test_refused_files(self):
        one = make_tags.build_tags([("tag_head", (1, 1, 1))])
        cases = [
            ("v2.tag", make_tags.build_tags([("tag_head", (1, 1, 1))], version=2),
             r"^\^3WARNING: SV_LoadTag: models/v2\.tag has wrong version \(2 should be 1\)$"),
            ("short.tag", one[:10], r"^\^3WARNING: SV_LoadTag: models/short\.tag is too short \(10 bytes\)$"),
            ("header.tag", one[:16], r"^\^3WARNING: SV_LoadTag: models/header\.tag has a bad tag count \(1 for 16 bytes\)$"),
            ("cut.tag", one[:-1], r"^\^3WARNING: SV_LoadTag: models/cut\.tag has a bad tag count \(1 for 127 bytes\)$"),
            ("more.tag", make_tags.build_tags([("tag_head", (1, 1, 1))], count=9),
             r"^\^3WARNING: SV_LoadTag: models/more\.tag has a bad tag count \(9 for 128 bytes\)$"),
            ("negative.tag", make_tags.build_tags([("tag_head", (1, 1, 1))], count=-1),
             r"^\^3WARNING: SV_LoadTag: models/negative\.tag has a bad tag count \(-1 for 128 bytes\)$"),
        ]
        srv = self.start({"models/" + name: data for name, data, _ in cases})
        for name, _, warning in cases:
            with self.subTest(name):
                srv.send("tg_tag models/%s tag_head" % name)
                srv.wait_for(warning)
                self.assertEqual(int(srv.wait_for(TAG_LINE).group(1)), 0)
        # A missing file is refused without a word.
        self.assertEqual(self.probe(srv, "models/missing.tag", "tag_head")[:2], (0, 0))
        self.assertNotIn("SV_LoadTag: models/missing", srv.stderr())
        self.assertEqual(srv.quit(), 0)

    def test_at_most_255_tags(self):
        full = make_tags.build_tags([("t%d" % i, (i, 0, 0)) for i in range(255)])
        one = make_tags.build_tags([("tag_head", (1, 1, 1))])
        srv = self.start({"models/full.tag": full, "models/one.tag": one})
        self.assertEqual(self.probe(srv, "models/full.tag", "t254")[:3], (1, 1, [254, 0, 0, 1, 0, 0, 0, 0, 1]))
        srv.send("tg_tag models/one.tag tag_head")
        srv.wait_for(r"^ERROR: MAX_SERVER_TAGS reached$")
        srv.wait_for(r"^----- Server Shutdown -----$")
        self.assertEqual(srv.quit(), 0)

    def test_at_most_64_tag_files(self):
        empty = make_tags.build_tags([])
        srv = self.start({"models/e%d.tag" % i: empty for i in range(65)})
        for i in range(64):
            srv.send("tg_tag models/e%d.tag x" % i)
        for i in range(64):
            self.assertEqual(int(srv.wait_for(TAG_LINE).group(1)), i + 1)
        srv.send("tg_tag models/e64.tag x")
        srv.wait_for(r"^ERROR: MAX_TAG_FILES reached$")
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
