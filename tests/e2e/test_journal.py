"""The event journal: recording console input and configuration files, and
replaying them without the real input."""

import io
import os
import subprocess
import unittest
import zipfile

import ovtest
from ovtest import ServerTestCase


def pk3(files):
    """The bytes of a stored zip archive holding the given {name: bytes} entries."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buf.getvalue()


class JournalTest(ServerTestCase):
    def test_record_then_replay(self):
        rec = self.server(["+set", "journal", "1"], default_cfg="set from_default recorded\n")
        rec.wait_for("Journaling events")
        rec.wait_for("Common Initialization Complete")
        rec.command("set typed hello; typed", r'"typed" is:"hello\^7"')
        rec.command("from_default", r'"from_default" is:"recorded\^7"')
        self.assertEqual(rec.quit(), 0)
        game = os.path.join(rec.home, "ovmain")
        for name in ("journal.dat", "journaldata.dat"):
            self.assertGreater(os.path.getsize(os.path.join(game, name)), 0)

        # Replay with a different default.cfg and no input at all: the
        # configuration comes from the journal and so do the console lines.
        play = ovtest.Server(["+set", "journal", "2"], tmp=None, default_cfg="set from_default changed\n",
                             stdin=subprocess.DEVNULL, start=False)
        self.addCleanup(play.close)
        os.makedirs(os.path.join(play.home, "ovmain"), exist_ok=True)
        for name in ("journal.dat", "journaldata.dat"):
            with open(os.path.join(game, name), "rb") as src, \
                    open(os.path.join(play.home, "ovmain", name), "wb") as dst:
                dst.write(src.read())
        play.start()
        self.assertEqual(play.wait_exit(), 0)
        err = play.stderr()
        self.assertIn("Replaying journaled events", err)
        self.assertIn('"typed" is:"hello^7"', err)
        self.assertIn('"from_default" is:"recorded^7"', err)

    def test_journaling_stays_off_when_its_files_cannot_be_opened(self):
        # An unknown mode, and recording where the journal cannot be written
        # (a folder stands in its place).
        cases = ((["+set", "journal", "3"], {}),
                 (["+set", "journal", "1"], {"ovmain/journal.dat/keep": ""}))
        for args, home in cases:
            with self.subTest(args=args):
                srv = self.server(args, home_files=home)
                srv.wait_for("Couldn't open journal files")
                srv.command("set typed hello; typed", r'"typed" is:"hello\^7"')
                self.assertEqual(srv.quit(), 0)
                self.assertFalse(os.path.isfile(os.path.join(srv.home, "ovmain", "journaldata.dat")) and
                                 os.path.getsize(os.path.join(srv.home, "ovmain", "journaldata.dat")) > 0)

    def test_journal_files_inside_an_archive_are_not_replayed(self):
        # A replay reads this machine's own files: journal files that only an
        # archive holds count as missing.
        record = (0).to_bytes(4, "little") + (5).to_bytes(4, "little") + bytes(8) + \
            (12).to_bytes(4, "little") + bytes(4) + b"set pak yes\0"
        archive = pk3({"journal.dat": record, "journaldata.dat": bytes(4)})
        srv = self.server(["+set", "journal", "2"], base_files={"ovmain/pak0.pk3": archive})
        srv.wait_for("Replaying journaled events")
        srv.wait_for("Couldn't open journal files")
        srv.command("set typed hello; typed", r'"typed" is:"hello\^7"')
        self.assertEqual(srv.quit(), 0)

    def test_truncated_journal_is_a_clear_fatal_error(self):
        srv = ovtest.Server(["+set", "journal", "2"], stdin=subprocess.DEVNULL, start=False)
        self.addCleanup(srv.close)
        game = os.path.join(srv.home, "ovmain")
        os.makedirs(game, exist_ok=True)
        # One record claiming a huge payload, then nothing.
        record = (0).to_bytes(4, "little") + (5).to_bytes(4, "little") + bytes(8) + \
            (0x7fffffff).to_bytes(4, "little") + bytes(4)
        with open(os.path.join(game, "journal.dat"), "wb") as f:
            f.write(record)
        with open(os.path.join(game, "journaldata.dat"), "wb") as f:
            f.write((len(ovtest.DEFAULT_CFG)).to_bytes(4, "little") + ovtest.DEFAULT_CFG.encode())
        srv.start()
        self.assertEqual(srv.wait_exit(), 1)
        self.assertIn("Sys_Error: Error reading from journal file", srv.stderr())


if __name__ == "__main__":
    unittest.main()
