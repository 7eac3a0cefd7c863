"""The UDP sockets of the running server: the first free port of ten, the
extra socket, net_noudp, and datagrams polled while no map runs."""

import socket
import unittest

from ovtest import ServerTestCase


def hold_port_with_free_next():
    """A socket bound on 127.0.0.1:P where P + 1 is free right now."""
    for _ in range(100):
        held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        held.bind(("127.0.0.1", 0))
        port = held.getsockname()[1]
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.bind(("127.0.0.1", port + 1))
            probe.close()
            return held, port
        except OSError:
            probe.close()
            held.close()
    raise AssertionError("no free port pair")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SocketsTest(ServerTestCase):
    def query(self, srv, name):
        return srv.command(name, r'"%s" is:"(.*?)\^7"' % name).group(1)

    def test_taken_port_moves_to_the_next_and_extra_socket_opens(self):
        held, port = hold_port_with_free_next()
        self.addCleanup(held.close)
        extra = free_port()
        srv = self.server(["+set", "net_ip", "127.0.0.1", "+set", "net_port", str(port),
                           "+set", "net_port_extra", str(extra)])
        srv.wait_for(r"Opening IP socket: 127\.0\.0\.1:%d\n" % (port + 1))
        srv.wait_for(r"Opening IP socket: 127\.0\.0\.1:%d\n" % extra)
        self.assertEqual(self.query(srv, "net_port"), str(port + 1))
        self.assertEqual(self.query(srv, "net_port_extra"), str(extra))

        # Both sockets are polled while no map runs: an oversize datagram is
        # reported, a normal one is dropped quietly.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as peer:
            peer.bind(("127.0.0.1", 0))
            peer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 262144)
            me = peer.getsockname()[1]
            for target in (port + 1, extra):
                peer.sendto(b"\xff\xff\xff\xffgetinfo", ("127.0.0.1", target))
                peer.sendto(b"x" * 32768, ("127.0.0.1", target))
                srv.wait_for(r"Oversize packet from 127\.0\.0\.1:%d\n" % me)
        self.assertEqual(srv.quit(), 0)

    def test_noudp_opens_no_socket(self):
        port = free_port()
        srv = self.server(["+set", "net_noudp", "1", "+set", "net_ip", "127.0.0.1",
                           "+set", "net_port", str(port)])
        srv.wait_for("Common Initialization Complete")
        # A console answer comes from the main loop, after the sockets' turn.
        self.assertEqual(self.query(srv, "net_noudp"), "1")
        self.assertNotIn("Opening IP socket", srv.stderr())
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", port))  # still free
        self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
