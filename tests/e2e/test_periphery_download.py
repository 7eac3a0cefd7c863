"""Downloads as the test client sees them: a missing archive block by
block (window, pacing, the resend after a lost block), the refusal of the
official archives, a name that is not a loaded archive, and the web
redirects."""

import os
import random
import sys
import time
import unittest

import svhelp
from ovtest import ServerTestCase

sys.path.insert(0, os.path.join(svhelp.SOURCE_DIR, "tools", "testclient"))
import ovclient  # noqa: E402

EXTRA = "ovmain/zz_extra.pk3"


def extra_pak():
    """An archive of about 80 KiB that compresses poorly: 40 blocks."""
    rng = random.Random(9)
    return svhelp.pk3({"textures/noise.dat": bytes(rng.getrandbits(8) for _ in range(80000))})


class DownloadTest(ServerTestCase):
    def start(self, args=()):
        self.pak = extra_pak()
        base = svhelp.base_files(extra={EXTRA: self.pak})
        return svhelp.start_map(self, base=base, args=["+set", "sv_pure", "0"] + list(args))

    def client(self, srv, name, **kw):
        c = ovclient.Client(("127.0.0.1", srv.port), name=name, **kw)
        self.addCleanup(c.close)
        c.connect(timeout=10)
        self.assertTrue(c.wait_until(lambda cl: cl.gamestates > 0, 30), c.report())
        return c

    @staticmethod
    def count_blocks_per_message(c):
        """Counts the download bodies of each server message the client reads."""
        per_message = {}
        deliver = c._download

        def counting(r):
            seq = c.netchan.incoming_seq
            per_message[seq] = per_message.get(seq, 0) + 1
            deliver(r)

        c._download = counting
        return per_message

    def finish(self, c, timeout=30):
        self.assertTrue(c.wait_until(lambda cl: cl.download_state["state"] in ("done", "refused", "redirected")
                                     or cl.state == "disconnected", timeout), c.report())
        return c.download_state

    def test_archive_block_by_block(self):
        srv = self.start()
        c = self.client(srv, "fetch")
        per_message = self.count_blocks_per_message(c)
        c.download(EXTRA, done_dl=True)
        d = self.finish(c)
        self.assertEqual(d["state"], "done")
        self.assertEqual(bytes(d["data"]), self.pak)
        self.assertEqual(d["size"], len(self.pak))
        self.assertEqual(d["blocks"], -(-len(self.pak) // 2048) + 1)  # the data blocks and the empty end block
        self.assertEqual(d["duplicates"], 0)
        # The acknowledgement of the end block closes the transfer.
        self.assertTrue(c.wait_until(lambda cl: "completed" in srv.stderr(), 30))
        srv.wait_for(r'^clientDownload: %d : beginning "%s"$' % (c.client_num, EXTRA))
        srv.wait_for(r"^'fetch' downloading at rate 25000$")
        srv.wait_for(r'^clientDownload: %d : file "%s" completed$' % (c.client_num, EXTRA))
        self.assertEqual(max(per_message.values()), 1)  # rate 25000 over 50 ms: one block a message

        # A faster client is held to sv_dl_maxRate (42000): two blocks a message.
        fast = self.client(srv, "fast", rate=90000)
        per_message = self.count_blocks_per_message(fast)
        fast.download(EXTRA)
        self.assertEqual(bytes(self.finish(fast)["data"]), self.pak)
        self.assertEqual(max(per_message.values()), 2)
        srv.wait_for(r"^'fast' downloading at sv_dl_maxrate \(42000\)$")

        # "donedl" brings a new gamestate.
        self.assertTrue(c.wait_until(lambda cl: cl.state in ("primed", "active"), 30))
        self.assertEqual(c.error_count, 0, c.errors)

    def test_lost_block_is_sent_again_after_a_second(self):
        srv = self.start(["+set", "sv_dl_maxRate", "90000"])
        c = self.client(srv, "lossy", rate=90000)
        lost = []
        deliver = c._download

        # The client never sees the first arrival of block 3, so it
        # acknowledges nothing until the server sends it again.
        def lossy(r):
            pos = r.bitpos
            block = r.short()
            r.set_bitpos(pos)
            d = c.download_state
            if block == 3 and not lost and d and d["state"] == "receiving":
                lost.append(time.monotonic())
                d["state"] = "lost"
                deliver(r)
                d["state"] = "receiving"
                d["duplicates"] -= 1
                return
            deliver(r)

        c._download = lossy
        started = time.monotonic()
        c.download(EXTRA)
        d = self.finish(c)
        self.assertEqual(d["state"], "done")
        self.assertEqual(bytes(d["data"]), self.pak)
        # Blocks 4 to 10 came while 3 was missing: the rest of the window.
        self.assertEqual(d["duplicates"], 7)
        self.assertGreater(time.monotonic() - started, 1.0)
        srv.wait_for(r"^'lossy' downloading at rate 90000$")

    def test_official_archive_and_unknown_names(self):
        srv = self.start()
        c = self.client(srv, "asker")
        c.download("ovmain/pak0.pk3")
        d = self.finish(c)
        self.assertEqual((d["state"], d["refusal"]), ("refused", 'Cannot autodownload official pk3 file "ovmain/pak0.pk3"'))
        srv.wait_for(r'^clientDownload: %d : "ovmain/pak0\.pk3" cannot download zk pk3 files$' % c.client_num)

        c.download("ovmain/missing.pk3")
        self.assertTrue(c.wait_until(lambda cl: cl.disconnect_reason is not None, 30), c.report())
        self.assertEqual(c.disconnect_reason, "illegal download request")

    def test_web_redirects(self):
        srv = self.start(["+set", "sv_wwwDownload", "1", "+set", "sv_wwwBaseURL", "http://dl.example/files"])
        web = self.client(srv, "web", userinfo={"cl_wwwDownload": "1"})
        web.download(EXTRA)
        d = self.finish(web)
        self.assertEqual(d["redirect"], {"url": "http://dl.example/files/" + EXTRA, "size": len(self.pak), "flags": 0})
        srv.wait_for(r"^Redirecting client 'web' to http://dl\.example/files/%s$" % EXTRA)
        web.command("wwwdl ack")
        web.command("wwwdl done")
        self.assertTrue(web.wait_until(lambda cl: cl.rel_ack >= cl.rel_seq or cl.state == "disconnected", 30))
        web.pump(0.3)
        self.assertNotEqual(web.state, "disconnected")
        self.assertIsNone(web.disconnect_reason)

        # Not set up for web downloads: the in-band transfer, with a word.
        plain = self.client(srv, "plain")
        plain.download(EXTRA)
        self.assertEqual(self.finish(plain)["state"], "done")
        srv.wait_for(r"^Client 'plain' is not configured for www download$")

        # With a fallback address such a client is sent there instead.
        srv.send("sv_wwwFallbackURL http://fallback.example/")
        srv.send("sv_wwwDlDisconnected 1")
        svhelp.cvar_value(srv, "sv_wwwDlDisconnected")
        fallback = self.client(srv, "fallback")
        fallback.download(EXTRA)
        self.assertEqual(self.finish(fallback)["redirect"], {"url": "http://fallback.example/", "size": 0, "flags": 2})

        # A client that may fetch while disconnected says so and is let go.
        later = self.client(srv, "later", userinfo={"cl_wwwDownload": "1"})
        later.download(EXTRA)
        self.assertEqual(self.finish(later)["redirect"]["flags"], 1)
        later.command("wwwdl bbl8r")
        self.assertTrue(later.wait_until(lambda cl: cl.disconnect_reason is not None, 30), later.report())
        self.assertEqual(later.disconnect_reason, "acking disconnected download mode")


if __name__ == "__main__":
    unittest.main()
