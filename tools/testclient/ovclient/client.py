"""One headless game client.

The connection runs: "getchallenge" -> "challengeResponse", the compressed
"connect" request -> "connectResponse", then sequenced messages both ways
over the channel of netchan.py.  Each message body from the server is
unscrambled from byte 4 with the key (challenge ^ sequence) rolled over the
text of the client's own reliable command that the server last executed;
each client message is scrambled from byte 12 with the key (server id ^
acknowledged message ^ challenge) rolled over the text of the server
command the client acknowledges.

A Client is driven either by its own `pump`/`wait_until` loop or by a
Swarm (swarm.py) that runs many clients in one select loop.  Nothing that
arrives from the network raises: faults are counted in `errors`.
"""

import collections
import os
import random
import re
import select
import socket
import time

from . import delta, huffman, pak
from .msg import Reader, Writer, MsgError
from .netchan import Netchan, NetchanError, CONNECTIONLESS
from .netsim import Line

# Server ops.
SERVER_OP_NOP = 1
SERVER_OP_GAMESTATE = 2
SERVER_OP_CONFIGSTRING = 3
SERVER_OP_BASELINE = 4
SERVER_OP_COMMAND = 5
SERVER_OP_DOWNLOAD = 6
SERVER_OP_SNAPSHOT = 7
SERVER_OP_END = 8
# Client ops.
CLIENT_OP_MOVE = 2
CLIENT_OP_MOVE_NO_DELTA = 3
CLIENT_OP_COMMAND = 4
CLIENT_OP_END = 5

CONFIGSTRING_SERVERINFO = 0
CONFIGSTRING_SYSTEMINFO = 1
MAX_CONFIGSTRINGS = 1024
MAX_RELIABLE = 256
MAX_PACKET_USERCMDS = 32
FRAME_BACKUP = 32
MAX_ERRORS = 200

SNAPFLAG_RATE_DELAYED = 1
SNAPFLAG_NOT_ACTIVE = 2
SNAPFLAG_SERVERCOUNT = 4

DEFAULT_PORT = 27960


def now_ms():
    return time.monotonic() * 1000.0


def parse_address(text):
    """'host:port' or 'host' -> (ip, port)."""
    if isinstance(text, tuple):
        return text
    host, _, port = text.rpartition(":")
    if not host:
        host, port = text, str(DEFAULT_PORT)
    return socket.gethostbyname(host), int(port)


def info_parse(text):
    """An info string "\\key\\value..." as a dict (the first value of a key wins)."""
    parts = text.split("\\")
    if parts and parts[0] == "":
        parts = parts[1:]
    out = {}
    for i in range(0, len(parts) - 1, 2):
        out.setdefault(parts[i], parts[i + 1])
    return out


def info_string(pairs):
    return "".join("\\%s\\%s" % (k, v) for k, v in pairs.items())


def tokenize(text):
    """Splits a command line into words; double quotes group a word."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
            continue
        if c == '"':
            j = text.find('"', i + 1)
            if j < 0:
                j = n
            out.append(text[i + 1:j])
            i = j + 1
            continue
        j = i
        while j < n and not text[j].isspace() and text[j] != '"':
            j += 1
        out.append(text[i:j])
        i = j
    return out


# -- the body scramble -------------------------------------------------------

_stream_cache = {}


def _key_stream(text, start, length):
    """The running XOR of the key text's contributions for the bytes
    start .. start + length - 1: byte i of a scrambled range is XORed with
    (starting key ^ stream[i - start])."""
    ck = (text, start)
    s = _stream_cache.get(ck)
    if s is not None and len(s) >= length:
        return s
    n = max(length, 2048)
    t = text + b"\0"
    j = 0
    acc = 0
    out = bytearray(n)
    for k in range(n):
        c = t[j] if j < len(t) else 0
        if c == 0:
            c = t[0]
            j = 1
        else:
            j += 1
        if c >= 128 or c == 0x25:
            c = 0x2E
        acc ^= (c << ((start + k) & 1)) & 0xFF
        out[k] = acc
    s = bytes(out)
    if len(_stream_cache) > 4096:
        _stream_cache.clear()
    _stream_cache[ck] = s
    return s


def scramble(data, start, key, text):
    """XORs data[start:] in place with the rolling key; the same call
    undoes it.  `text` is the key text (bytes, without terminator)."""
    n = len(data) - start
    if n <= 0:
        return data
    if isinstance(text, str):
        text = text.encode("latin-1")
    text = text[:1023]
    stream = _key_stream(text, start, n)[:n]
    mask = int.from_bytes(stream, "little") ^ int.from_bytes(bytes([key & 0xFF]) * n, "little")
    data[start:] = (int.from_bytes(bytes(data[start:]), "little") ^ mask).to_bytes(n, "little")
    return data


# -- records -----------------------------------------------------------------

class Frame:
    """One decoded snapshot."""

    __slots__ = ("seq", "server_time", "delta_num", "flags", "areabits", "ps", "entities",
                 "valid", "size", "recv_ms", "base_seq")

    def __init__(self):
        self.valid = True
        self.base_seq = None

    def entity(self, number):
        for e in self.entities:
            if e[0] == number:
                return e
        return None

    def entity_numbers(self):
        return [e[0] for e in self.entities]

    def to_dict(self, full=True):
        d = {"seq": self.seq, "server_time": self.server_time, "delta_num": self.delta_num,
             "flags": self.flags, "areabits": self.areabits.hex(), "valid": self.valid,
             "size": self.size, "entity_numbers": self.entity_numbers()}
        if full:
            d["ps"] = delta.player_to_dict(self.ps)
            d["entities"] = [delta.entity_to_dict(e) for e in self.entities]
        return d


class Refused(Exception):
    """The server answered the connect request with a "print" refusal (or
    did not answer)."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


class PureConfig:
    """How the client answers the pure check.

    fixed: two entries for the checksums of the archives holding the
        server's two fixed files: a pk3 path (keyed with the map's seed), an
        integer (sent as given) or None (left out).
    referenced: the referenced archives, same kinds of entries; None means
        "the archives named by sv_referencedPakNames, found below roots".
    roots: folders searched for "<game>/<name>.pk3" when archives are
        resolved from the server's lists.
    fixed_files: with roots and no `fixed`, the names of the two fixed
        files; each maps to the first archive of sv_pakNames that holds it.
    """

    def __init__(self, fixed=None, referenced=None, roots=(), fixed_files=()):
        self.fixed = fixed
        self.referenced = referenced
        self.roots = list(roots)
        self.fixed_files = list(fixed_files)

    def _find(self, word):
        for root in self.roots:
            p = os.path.join(root, word + ".pk3")
            if os.path.isfile(p):
                return p
        return None

    def words(self, seed, systeminfo):
        def value(x):
            if x is None:
                return None
            if isinstance(x, int):
                return x
            return pak.pak_pure_checksum(x, seed)

        fixed = self.fixed
        if fixed is None:
            fixed = [None, None]
            names = systeminfo.get("sv_pakNames", "").split()
            files = [p for p in (self._find(n) for n in names) if p]
            for i, wanted in enumerate(self.fixed_files[:2]):
                w = wanted.lower().replace("\\", "/")
                for p in files:
                    if w in pak.pak_entries(p):
                        fixed[i] = p
                        break
        refs = self.referenced
        if refs is None:
            refs = []
            for n in systeminfo.get("sv_referencedPakNames", "").split():
                p = self._find(n)
                if p and p not in refs:
                    refs.append(p)
        return pak.cp_arguments(seed, value(fixed[0]), value(fixed[1]), [value(x) for x in refs])


class Client:
    """A game client.  See the README for the life cycle and the options."""

    def __init__(self, server, name=None, userinfo=None, qport=None, protocol=84, rate=25000,
                 snaps=20, pure=None, cp=None, packet_msec=50, cmds_per_packet=1, cmd_backup=0,
                 cmd_fn=None, moves=True, keep_snapshots=64, retries=5, retry_msec=1000,
                 bind_ip="127.0.0.1", on_snapshot=None, on_command=None, log_limit=512,
                 sim_out=None, sim_in=None):
        self.server = parse_address(server)
        self.name = name or "ovclient%d" % random.randrange(100000)
        self.qport = random.randrange(1, 65536) if qport is None else qport & 0xFFFF
        self.userinfo = collections.OrderedDict()
        self.userinfo["name"] = self.name
        if rate is not None:
            self.userinfo["rate"] = str(rate)
        if snaps is not None:
            self.userinfo["snaps"] = str(snaps)
        if protocol is not None:
            self.userinfo["protocol"] = str(protocol)
        self.userinfo["qport"] = str(self.qport)
        for k, v in (userinfo or {}).items():
            if v is None:
                self.userinfo.pop(k, None)
            else:
                self.userinfo[k] = str(v)
        self.pure = pure
        self.cp = cp
        self.packet_msec = packet_msec
        self.cmds_per_packet = cmds_per_packet
        self.cmd_backup = cmd_backup
        self.cmd_fn = cmd_fn
        self.moves = moves
        self.force_no_delta = False
        self.retries = retries
        self.retry_msec = retry_msec
        self.on_snapshot = on_snapshot
        self.on_command = on_command

        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((bind_ip, 0))
        self.sock.setblocking(False)
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        except OSError:
            pass
        self.local_port = self.sock.getsockname()[1]
        # Simulated network (netsim.py) for what is sent and what is read.
        self._sim_out = Line(sim_out) if sim_out else None
        self._sim_in = Line(sim_in) if sim_in else None
        self._sim_delivering = False

        self.state = "idle"
        self.silent = False
        self.challenge = None
        self.refusal = None
        self.disconnect_reason = None
        self.netchan = None
        self._tries = 0
        self._next_send = 0.0
        self._disconnect_sends = 0

        # reliable commands, client -> server
        self.rel_seq = 0
        self.rel_ack = 0
        self.rel_texts = {0: b""}
        # reliable commands, server -> client
        self.srv_seq = 0
        self.srv_ring = [b""] * MAX_RELIABLE
        self._big_cs = {}

        # gamestate
        self.gamestates = 0
        self.configstrings = {}
        self.baselines = {}
        self.client_num = None
        self.checksum_seed = 0
        self.server_id = 0

        # snapshots
        self.frames = {}
        self.snapshot = None
        self.snapshots = collections.deque(maxlen=keep_snapshots)
        self.snap_count = 0
        self.snap_invalid = 0
        self.snap_delta = 0
        self.entities_max = 0
        self.entity_numbers_seen = set()
        self.restarts = 0
        self._valid_since_gamestate = False

        # user commands
        self._cmd_history = collections.deque(maxlen=8)
        self._last_cmd_time = 0
        self._time_base = None
        self.cmds_sent = 0

        # downloads
        self.download_state = None

        # logs and counters
        self.log_limit = log_limit
        self.server_commands = collections.deque(maxlen=log_limit)
        self.server_command_count = 0
        self.oob_in = collections.deque(maxlen=log_limit)
        self.binary_in = collections.deque(maxlen=32)
        self.binary_out = b""
        self.errors = []
        self.error_count = 0
        self.packets_in = self.bytes_in = 0
        self.packets_out = self.bytes_out = 0
        self.messages_in = 0
        self.port_unreachable = 0
        self.gamestate_bytes = 0
        self.snapshot_bytes = 0
        self.connect_ms = None
        self.active_ms = None
        self.started_ms = None

    # -- small helpers -------------------------------------------------------------
    def error(self, text):
        self.error_count += 1
        if len(self.errors) < MAX_ERRORS:
            self.errors.append(text)

    def fileno(self):
        return self.sock.fileno()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _send(self, data):
        if self._sim_out is not None:
            t = now_ms()
            self._sim_out.push(data, t)
            for due in self._sim_out.take_due(t):
                self._send_now(due)
            return
        self._send_now(data)

    def _release_simulated(self, t):
        """Sends and reads the simulated datagrams due at time t."""
        if self._sim_out is not None:
            for data in self._sim_out.take_due(t):
                self._send_now(data)
        if self._sim_in is not None and not self._sim_delivering:
            self._sim_delivering = True
            try:
                for data, addr in self._sim_in.take_due(t):
                    self.on_datagram(data, addr, t)
            finally:
                self._sim_delivering = False

    def _send_now(self, data):
        try:
            self.sock.sendto(data, self.server)
            self.packets_out += 1
            self.bytes_out += len(data)
        except ConnectionRefusedError:
            self.port_unreachable += 1
        except OSError as e:
            self.error("send failed: %s" % e)

    def send_oob(self, text):
        """Sends a connectionless packet (four 0xFF bytes and the text)."""
        if isinstance(text, str):
            text = text.encode("latin-1")
        self._send(CONNECTIONLESS + text)

    def connect_packet(self, userinfo_text=None):
        """The connect request: "connect \\"<userinfo>\\"" with everything from
        byte 12 on compressed by the adaptive coder."""
        if userinfo_text is None:
            ui = collections.OrderedDict(self.userinfo)
            ui["challenge"] = str(self.challenge if self.challenge is not None else 0)
            userinfo_text = info_string(ui)
        plain = CONNECTIONLESS + b'connect "' + userinfo_text.encode("latin-1") + b'"'
        return plain[:12] + huffman.compress(plain[12:])

    # -- life cycle ------------------------------------------------------------------
    def start(self, challenge=None):
        """Begins connecting: asks for a challenge, or connects at once with
        the given challenge number."""
        self.started_ms = now_ms()
        self._tries = 0
        self._next_send = 0.0
        if challenge is None:
            self.state = "challenging"
        else:
            self.challenge = challenge
            self.state = "connecting"

    def command(self, text):
        """Queues a reliable client command; it is repeated in every message
        until the server acknowledges it."""
        if self.rel_seq - self.rel_ack >= MAX_RELIABLE:
            raise RuntimeError("more than %d unacknowledged client commands" % MAX_RELIABLE)
        if isinstance(text, str):
            text = text.encode("latin-1")
        self.rel_seq += 1
        self.rel_texts[self.rel_seq] = text
        return self.rel_seq

    def set_userinfo(self, key, value):
        if value is None:
            self.userinfo.pop(key, None)
        else:
            self.userinfo[key] = str(value)
        self.command('userinfo "%s"' % info_string(self.userinfo))

    def disconnect(self):
        """Sends "disconnect" (three messages carry it) and stops."""
        if self.state in ("connected", "primed", "active"):
            self.command("disconnect")
            self.state = "disconnecting"
            self._disconnect_sends = 0
            self._next_send = 0.0
        elif self.state not in ("disconnecting",):
            self.state = "disconnected"

    def go_silent(self):
        """Stops sending anything; incoming packets are still read."""
        self.silent = True

    def download(self, name, done_dl=False):
        """Asks for a file; blocks are acknowledged as they arrive."""
        self.download_state = {"name": name, "state": "requested", "size": None, "next": 0,
                               "data": bytearray(), "blocks": 0, "redirect": None, "refusal": None,
                               "done_dl": done_dl, "duplicates": 0}
        self.command("download %s" % name)

    # -- time ------------------------------------------------------------------------
    def next_deadline(self):
        deadline = None
        if not self.silent and \
                self.state in ("challenging", "connecting", "connected", "primed", "active", "disconnecting"):
            deadline = self._next_send
        for line in (self._sim_out, self._sim_in):
            due = line.next_due() if line is not None else None
            if due is not None and (deadline is None or due < deadline):
                deadline = due
        return deadline

    def tick(self, t=None):
        """Sends whatever is due at time t (ms of the monotonic clock)."""
        t = now_ms() if t is None else t
        if self._sim_out is not None or self._sim_in is not None:
            self._release_simulated(t)
        if self.silent or t < self._next_send:
            return
        st = self.state
        if st == "challenging":
            if self._tries >= self.retries:
                self.state = "failed"
                self.refusal = "no challenge response"
                return
            self._tries += 1
            self.send_oob("getchallenge")
            self._next_send = t + self.retry_msec
        elif st == "connecting":
            if self._tries >= self.retries:
                self.state = "failed"
                self.refusal = "no connect response"
                return
            self._tries += 1
            self._send(self.connect_packet())
            self._next_send = t + self.retry_msec
        elif st in ("connected", "primed", "active"):
            self.send_message(t)
            nxt = self._next_send + self.packet_msec
            self._next_send = nxt if nxt > t else t + self.packet_msec
        elif st == "disconnecting":
            self.send_message(t)
            self._disconnect_sends += 1
            self._next_send = t + self.packet_msec
            if self._disconnect_sends >= 3:
                self.state = "disconnected"
                self.disconnect_reason = self.disconnect_reason or "client disconnected"

    # -- receiving ---------------------------------------------------------------
    def read_socket(self, t=None, until=None):
        """Handles the datagrams waiting in the socket, one at a time.  With
        `until`, stops as soon as until(client) holds after a datagram and
        returns True, leaving later datagrams unread: a wait must not make
        the client act on a message that arrived after what it waited for
        (a test may want to hold the client back at that point)."""
        t = now_ms() if t is None else t
        while True:
            try:
                data, addr = self.sock.recvfrom(65536)
            except (BlockingIOError, InterruptedError):
                return False
            except ConnectionRefusedError:
                # an earlier datagram found no server socket (the process is gone)
                self.port_unreachable += 1
                continue
            except OSError as e:
                self.error("recv failed: %s" % e)
                return False
            self.on_datagram(data, addr, t)
            if until is not None and until(self):
                return True

    def on_datagram(self, data, addr, t=None):
        t = now_ms() if t is None else t
        if self._sim_in is not None and not self._sim_delivering:
            self._sim_in.push((data, addr), t)
            self._release_simulated(t)
            return
        if addr != self.server:
            self.error("packet from unexpected address %s:%d" % addr)
            return
        self.packets_in += 1
        self.bytes_in += len(data)
        try:
            if data[:4] == CONNECTIONLESS:
                self._connectionless(data[4:].decode("latin-1"), t)
            elif self.netchan is not None and self.state not in ("refused", "failed"):
                got = self.netchan.process(data)
                if got is not None:
                    self._message(got[0], got[1], t)
        except (MsgError, delta.DeltaError, NetchanError, IndexError, ValueError, KeyError) as e:
            self.error("bad packet: %s: %s" % (type(e).__name__, e))

    def _connectionless(self, text, t):
        self.oob_in.append(text)
        word = text.split(None, 1)[0] if text.split() else ""
        if word == "challengeResponse":
            if self.state == "challenging":
                try:
                    self.challenge = int(text.split()[1])
                except (IndexError, ValueError):
                    self.error("bad challengeResponse %r" % text)
                    return
                self.state = "connecting"
                self._tries = 0
                self._next_send = 0.0
                self.tick(t)
        elif word == "connectResponse":
            if self.state == "connecting":
                self.netchan = Netchan(self.qport)
                self.state = "connected"
                self.connect_ms = t
                self._next_send = 0.0
                self.tick(t)
        elif text.startswith("print\n"):
            if self.state in ("challenging", "connecting"):
                self.refusal = text[6:]
                self.state = "refused"
        elif word == "disconnect":
            if self.state in ("connected", "primed", "active", "disconnecting"):
                self.disconnect_reason = self.disconnect_reason or "connectionless disconnect"
                self.state = "disconnected"

    def _cmd_text(self, number):
        return self.rel_texts.get(number, b"")

    def _message(self, seq, body, t):
        self.messages_in += 1
        body = bytearray(body)
        if len(body) > 4:
            head = Reader(body)
            ack = head.long()
            scramble(body, 4, (self.challenge ^ seq) & 0xFF, self._cmd_text(ack))
        r = Reader(body)
        ack = r.long()
        if ack > self.rel_seq or ack < 0:
            self.error("server acknowledges client command %d of %d" % (ack, self.rel_seq))
        elif ack > self.rel_ack:
            self.rel_ack = ack
            for n in [n for n in self.rel_texts if n < ack - 32]:
                del self.rel_texts[n]
        while True:
            op = r.byte()
            if op == SERVER_OP_END:
                break
            if op == -1:
                self.error("message %d ended without an end op" % seq)
                return
            if op == SERVER_OP_NOP:
                continue
            if op == SERVER_OP_COMMAND:
                self._server_command(r)
            elif op == SERVER_OP_GAMESTATE:
                self._gamestate(r, len(body))
            elif op == SERVER_OP_SNAPSHOT:
                self._snapshot(r, seq, len(body), t)
            elif op == SERVER_OP_DOWNLOAD:
                self._download(r)
            else:
                self.error("bad server op %d in message %d" % (op, seq))
                return
            if r.past_end:
                self.error("message %d read past its end" % seq)
                return
        r.begin_uncompressed()
        tail = r.remaining_bytes()
        if tail:
            self.binary_in.append(bytes(tail))

    # -- reliable server commands ------------------------------------------------
    def _server_command(self, r):
        n = r.long()
        text = r.string_bytes()
        if n <= self.srv_seq:
            return
        if n != self.srv_seq + 1:
            self.error("server command %d after %d" % (n, self.srv_seq))
        if len(text) > 1022:
            self.error("server command %d is %d characters long" % (n, len(text)))
        self.srv_seq = n
        self.srv_ring[n & (MAX_RELIABLE - 1)] = text
        self.server_command_count += 1
        s = text.decode("latin-1")
        self.server_commands.append(s)
        self._execute(s)
        if self.on_command:
            self.on_command(self, s)

    _CS = re.compile(r'^(cs|bcs0|bcs1|bcs2) (-?\d+) "(.*)"\n?$', re.S)

    def _execute(self, s):
        m = self._CS.match(s)
        if m:
            kind, index, text = m.group(1), int(m.group(2)), m.group(3)
            if not 0 <= index < MAX_CONFIGSTRINGS:
                self.error("configstring index %d" % index)
                return
            if kind == "cs":
                self._set_configstring(index, text)
            elif kind == "bcs0":
                self._big_cs[index] = text
            elif index not in self._big_cs:
                self.error("%s %d without bcs0" % (kind, index))
            else:
                self._big_cs[index] += text
                if kind == "bcs2":
                    self._set_configstring(index, self._big_cs.pop(index))
            return
        words = tokenize(s)
        if not words:
            return
        if words[0] == "disconnect":
            self.disconnect_reason = words[1] if len(words) > 1 else ""
            self.state = "disconnected"
        elif words[0] == "spawnserver":
            if self.state in ("primed", "active"):
                self.state = "connected"
            self.frames.clear()
            self.snapshot = None
            self._valid_since_gamestate = False
        elif words[0] == "map_restart":
            self.restarts += 1

    def _set_configstring(self, index, text):
        self.configstrings[index] = text
        if index == CONFIGSTRING_SYSTEMINFO:
            self._read_systeminfo()

    def _read_systeminfo(self):
        si = self.systeminfo()
        try:
            self.server_id = int(si.get("sv_serverid", "0"))
        except ValueError:
            self.error("bad sv_serverid %r" % si.get("sv_serverid"))

    def systeminfo(self):
        return info_parse(self.configstrings.get(CONFIGSTRING_SYSTEMINFO, ""))

    def serverinfo(self):
        return info_parse(self.configstrings.get(CONFIGSTRING_SERVERINFO, ""))

    # -- gamestate -------------------------------------------------------------------
    def _gamestate(self, r, size):
        self.srv_seq = r.long()
        cs = {}
        baselines = {}
        while True:
            op = r.byte()
            if op == SERVER_OP_END:
                break
            if op == SERVER_OP_CONFIGSTRING:
                index = r.short()
                text = r.string_bytes()
                if not 0 <= index < MAX_CONFIGSTRINGS:
                    self.error("gamestate configstring index %d" % index)
                    return
                if len(text) > 8191:
                    self.error("configstring %d is %d characters long" % (index, len(text)))
                cs[index] = text.decode("latin-1")
            elif op == SERVER_OP_BASELINE:
                number = r.bits(10)
                st = delta.read_delta_entity(r, delta.ZERO_ENTITY, number)
                if st is None:
                    self.error("baseline %d removes its entity" % number)
                else:
                    baselines[number] = st
            else:
                self.error("bad gamestate op %d" % op)
                return
            if r.past_end:
                self.error("gamestate read past its end")
                return
        self.client_num = r.long()
        self.checksum_seed = r.long()
        self.configstrings = cs
        self.baselines = baselines
        self._big_cs = {}
        self._read_systeminfo()
        self.gamestates += 1
        self.gamestate_bytes = size
        self.frames.clear()
        self.snapshot = None
        self._valid_since_gamestate = False
        if self.state in ("connected", "primed", "active"):
            self.state = "primed"
        self._answer_pure()

    def _answer_pure(self):
        text = None
        if callable(self.cp):
            text = self.cp(self)
        elif isinstance(self.cp, str):
            text = self.cp
        elif self.pure is not None and self.systeminfo().get("sv_pure", "0") not in ("", "0"):
            try:
                words = self.pure.words(self.checksum_seed, self.systeminfo())
            except (OSError, ValueError) as e:
                self.error("pure check: %s" % e)
                return
            text = "cp %d %s" % (self.server_id, " ".join(words))
        if text:
            self.command(text)

    # -- snapshots -------------------------------------------------------------------
    def _snapshot(self, r, seq, size, t):
        f = Frame()
        f.seq = seq
        f.size = size
        f.recv_ms = t
        f.server_time = r.long()
        f.delta_num = r.byte()
        f.flags = r.byte()
        count = r.byte()
        if count < 0 or count > 32:
            self.error("snapshot area byte count %d" % count)
            f.valid = False
            count = max(0, min(count, 32))
        f.areabits = r.data_bytes(count)
        base = None
        if f.delta_num > 0:
            f.base_seq = seq - f.delta_num
            base = self.frames.get(f.base_seq)
            if base is None or not base.valid:
                self.error("snapshot %d deltas from unknown frame %d" % (seq, f.base_seq))
                f.valid = False
                base = None
            self.snap_delta += 1
        f.ps = delta.read_delta_playerstate(r, base.ps if base else None)
        f.entities = self._read_entities(r, base, f)
        if r.past_end:
            self.error("snapshot %d read past the message end" % seq)
            f.valid = False
        self.snap_count += 1
        self.snapshot_bytes += size
        if not f.valid:
            self.snap_invalid += 1
        else:
            self._valid_since_gamestate = True
        if self.snapshot is not None and (f.flags ^ self.snapshot.flags) & SNAPFLAG_SERVERCOUNT:
            self.frames.clear()
        self.frames[seq] = f
        for old in [s for s in self.frames if s <= seq - FRAME_BACKUP]:
            del self.frames[old]
        self.snapshot = f
        self.snapshots.append(f)
        n = len(f.entities)
        if n > self.entities_max:
            self.entities_max = n
        self.entity_numbers_seen.update(e[0] for e in f.entities)
        if self.state == "primed" and f.valid:
            self.state = "active"
            self.active_ms = t
        if self.on_snapshot:
            self.on_snapshot(self, f)

    def _read_entities(self, r, base, f):
        old = base.entities if base else []
        oi = 0
        out = []
        last = -1
        bits = r.bits
        while True:
            number = bits(10)
            if number == delta.ENTITY_NONE:
                break
            if r.past_end:
                self.error("snapshot %d entity list runs past the end" % f.seq)
                f.valid = False
                break
            if number <= last:
                self.error("snapshot %d entity %d after %d" % (f.seq, number, last))
                f.valid = False
            last = number
            while oi < len(old) and old[oi][0] < number:
                out.append(old[oi])
                oi += 1
            if oi < len(old) and old[oi][0] == number:
                st = delta.read_delta_entity(r, old[oi], number)
                oi += 1
                if st is not None:
                    out.append(st)
            else:
                st = delta.read_delta_entity(r, self.baselines.get(number, delta.ZERO_ENTITY), number)
                if st is None:
                    if f.valid:
                        self.error("snapshot %d removes entity %d that its base lacks" % (f.seq, number))
                        f.valid = False
                else:
                    out.append(st)
        out.extend(old[oi:])
        return out

    # -- downloads -------------------------------------------------------------------
    def _download(self, r):
        block = r.short()
        d = self.download_state
        if d is None:
            self.error("download data without a request")
            d = self.download_state = {"name": None, "state": "unrequested", "size": None, "next": 0,
                                       "data": bytearray(), "blocks": 0, "redirect": None,
                                       "refusal": None, "done_dl": False, "duplicates": 0}
        if block == -1:
            url = r.string()
            size = r.long()
            flags = r.long()
            d["redirect"] = {"url": url, "size": size, "flags": flags}
            d["state"] = "redirected"
            return
        block &= 0xFFFF
        if block == 0:
            size = r.long()
            if size == -1:
                d["refusal"] = r.string()
                d["state"] = "refused"
                return
        length = r.short()
        if length < 0 or length > 2048:
            self.error("download block %d length %d" % (block, length))
            return
        data = r.data_bytes(length)
        if d["state"] not in ("requested", "receiving"):
            d["duplicates"] += 1
            return
        if block != (d["next"] & 0xFFFF):
            d["duplicates"] += 1
            return
        if block == 0:
            d["size"] = size
        d["state"] = "receiving"
        d["blocks"] += 1
        self.command("nextdl %d" % d["next"])
        d["next"] += 1
        if length == 0:
            d["state"] = "done"
            if d["size"] is not None and d["size"] != len(d["data"]):
                self.error("download size %d, received %d bytes" % (d["size"], len(d["data"])))
            if d["done_dl"]:
                self.command("donedl")
        else:
            d["data"] += data

    # -- sending ---------------------------------------------------------------------
    def _cmd_time(self, t):
        if self.snapshot is not None:
            est = int(self.snapshot.server_time + (t - self.snapshot.recv_ms))
        else:
            if self._time_base is None:
                self._time_base = t
            est = int(t - self._time_base)
        return max(est, self._last_cmd_time + 1)

    @property
    def last_cmd_time(self):
        """The time of the last user command sent (0 before the first)."""
        return self._last_cmd_time

    def _new_cmds(self, t):
        cmds = []
        for i in range(self.cmds_per_packet):
            ct = self._cmd_time(t) if i == 0 else self._last_cmd_time + 1
            cmd = self.cmd_fn(self, ct) if self.cmd_fn else None
            if cmd is None:
                cmd = delta.UserCmd(time=ct)
            self._last_cmd_time = cmd.time
            cmds.append(cmd)
        return cmds

    def build_message(self, t=None, moves=None):
        """The payload of the next client message, unscrambled, and the
        values its scramble key uses."""
        t = now_ms() if t is None else t
        acked = self.netchan.incoming_seq if self.netchan else 0
        w = Writer()
        w.long(self.server_id)
        w.long(acked)
        w.long(self.srv_seq)
        for n in range(self.rel_ack + 1, self.rel_seq + 1):
            w.byte(CLIENT_OP_COMMAND)
            w.long(n)
            w.string(self.rel_texts[n])
        if moves is None:
            moves = self.moves and self.state in ("primed", "active") and self.gamestates > 0
        if moves:
            new = self._new_cmds(t)
            cmds = list(self._cmd_history)[-self.cmd_backup:] if self.cmd_backup else []
            cmds = (cmds + new)[-MAX_PACKET_USERCMDS:]
            self._cmd_history.extend(new)
            # A delta move asks the server to code the next snapshot against
            # the message acknowledged here, so it is sent only when that
            # message is a snapshot this client decoded.
            snap = self.snapshot
            no_delta = self.force_no_delta or not self._valid_since_gamestate or snap is None or \
                not snap.valid or snap.seq != acked
            w.byte(CLIENT_OP_MOVE_NO_DELTA if no_delta else CLIENT_OP_MOVE)
            w.byte(len(cmds))
            key = self.checksum_seed ^ acked ^ delta.hash_key(self.srv_ring[self.srv_seq & 255], 32)
            prev = delta.ZERO_CMD
            for c in cmds:
                delta.write_delta_usercmd_key(w, key, prev, c)
                prev = c
            self.cmds_sent += len(new)
        w.byte(CLIENT_OP_END)
        payload = bytearray(w.getvalue())
        if self.binary_out:
            payload += self.binary_out
            self.binary_out = b""
        return payload, acked

    def send_message(self, t=None):
        if self.netchan is None:
            return
        payload, acked = self.build_message(t)
        key = (self.server_id ^ acked ^ (self.challenge or 0)) & 0xFF
        scramble(payload, 12, key, self.srv_ring[self.srv_seq & 255])
        for p in self.netchan.transmit(bytes(payload)):
            self._send(p)

    # -- own loop --------------------------------------------------------------------
    def pump(self, seconds):
        """Runs the client for `seconds` of wall-clock time."""
        end = now_ms() + seconds * 1000.0
        while True:
            t = now_ms()
            self.tick(t)
            if t >= end:
                break
            dl = self.next_deadline()
            wait = end - t if dl is None else max(0.0, min(end, dl) - t)
            r, _, _ = select.select([self.sock], [], [], wait / 1000.0)
            if r:
                self.read_socket()

    def wait_until(self, predicate, timeout=10.0):
        """Runs the client until predicate(client) holds; False on timeout.
        A predicate that already holds returns at once; otherwise the wait
        ends right after the datagram that made it hold."""
        end = now_ms() + timeout * 1000.0
        while True:
            if predicate(self):
                return True
            t = now_ms()
            if t >= end:
                return False
            self.tick(t)
            if predicate(self):
                return True
            dl = self.next_deadline()
            wait = end - t if dl is None else max(0.0, min(end, dl) - t)
            r, _, _ = select.select([self.sock], [], [], min(wait, 50.0) / 1000.0)
            if r and self.read_socket(until=predicate):
                return True

    def connect(self, timeout=10.0, challenge=None):
        """Runs the handshake; returns once "connectResponse" arrived (the
        client has sent its first message; the gamestate that answers it
        is read by the next wait).  Raises Refused with the server's text
        (or the reason of the failure) otherwise."""
        self.start(challenge)
        self.wait_until(lambda c: c.state not in ("challenging", "connecting"), timeout)
        if self.state != "connected" and self.state not in ("primed", "active"):
            raise Refused(self.refusal or "no answer (state %s)" % self.state)

    def wait_gamestate(self, timeout=10.0, count=None):
        """Waits for a gamestate arriving from now on; with `count`, until
        the client has received that many in all (at once if it has)."""
        n = self.gamestates if count is None else count - 1
        return self.wait_until(lambda c: c.gamestates > n or c.state in ("disconnected",), timeout) \
            and self.gamestates > n

    def wait_active(self, timeout=10.0):
        return self.wait_until(lambda c: c.state in ("active", "disconnected"), timeout) and \
            self.state == "active"

    def wait_snapshots(self, count, timeout=10.0):
        target = self.snap_count + count
        return self.wait_until(lambda c: c.snap_count >= target or c.state == "disconnected", timeout) \
            and self.snap_count >= target

    def wait_command(self, pattern, timeout=10.0):
        """Waits for a reliable server command, arriving from now on, that
        matches the regular expression; returns the match or None."""
        rx = re.compile(pattern)
        mark = [self.server_command_count]
        found = []

        def check(c):
            new = c.server_command_count - mark[0]
            if new > 0:
                for s in list(c.server_commands)[-new:]:
                    m = rx.search(s)
                    if m:
                        found.append(m)
                        return True
                mark[0] = c.server_command_count
            return False

        self.wait_until(check, timeout)
        return found[0] if found else None

    # -- report ------------------------------------------------------------------------
    def report(self, full=False):
        r = {
            "name": self.name, "state": self.state, "silent": self.silent, "qport": self.qport,
            "local_port": self.local_port, "challenge": self.challenge, "refusal": self.refusal,
            "disconnect_reason": self.disconnect_reason, "client_num": self.client_num,
            "server_id": self.server_id, "checksum_seed": self.checksum_seed,
            "gamestates": self.gamestates, "gamestate_bytes": self.gamestate_bytes,
            "configstrings": len(self.configstrings), "baselines": len(self.baselines),
            "snapshots": self.snap_count, "snapshots_invalid": self.snap_invalid,
            "snapshots_delta": self.snap_delta, "snapshot_bytes": self.snapshot_bytes,
            "entities_last": len(self.snapshot.entities) if self.snapshot else 0,
            "entities_max": self.entities_max,
            "entity_numbers_seen": sorted(self.entity_numbers_seen),
            "last_server_time": self.snapshot.server_time if self.snapshot else None,
            "map_restarts": self.restarts,
            "server_commands": self.server_command_count,
            "last_server_commands": list(self.server_commands)[-16:],
            "client_commands_sent": self.rel_seq, "client_commands_acked": self.rel_ack,
            "user_commands_sent": self.cmds_sent,
            "messages_in": self.messages_in, "packets_in": self.packets_in, "bytes_in": self.bytes_in,
            "packets_out": self.packets_out, "bytes_out": self.bytes_out,
            "dropped_in": self.netchan.dropped_total if self.netchan else 0,
            "out_of_order_in": self.netchan.out_of_order if self.netchan else 0,
            "fragment_errors": self.netchan.fragment_errors if self.netchan else 0,
            "fragmented_messages_in": self.netchan.fragmented_in if self.netchan else 0,
            "oob_in": list(self.oob_in)[-16:],
            "binary_in": [b.hex() for b in list(self.binary_in)[-4:]],
            "port_unreachable": self.port_unreachable,
            "errors": self.errors, "error_count": self.error_count,
        }
        if self._sim_out is not None or self._sim_in is not None:
            r["sim"] = {"out": self._sim_out.report() if self._sim_out else None,
                        "in": self._sim_in.report() if self._sim_in else None}
        if self.download_state:
            d = dict(self.download_state)
            d["data"] = len(d["data"])
            r["download"] = d
        if self.connect_ms is not None and self.started_ms is not None:
            r["connect_msec"] = round(self.connect_ms - self.started_ms, 1)
        if self.active_ms is not None and self.started_ms is not None:
            r["active_msec"] = round(self.active_ms - self.started_ms, 1)
        if full:
            r["configstring_texts"] = {str(k): v for k, v in sorted(self.configstrings.items())}
            r["baseline_states"] = {str(k): delta.entity_to_dict(v) for k, v in sorted(self.baselines.items())}
            r["snapshot"] = self.snapshot.to_dict() if self.snapshot else None
        return r


# -- one-shot connectionless exchanges -----------------------------------------------

def query(server, text, timeout=2.0, settle=0.3, bind_ip="127.0.0.1", sock=None):
    """Sends one connectionless packet and returns the texts of the
    connectionless replies: waits up to `timeout` for the first, then until
    `settle` seconds pass without another."""
    server = parse_address(server)
    own = sock is None
    if own:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((bind_ip, 0))
    try:
        if isinstance(text, str):
            text = text.encode("latin-1")
        sock.sendto(text if text.startswith(CONNECTIONLESS) else CONNECTIONLESS + text, server)
        replies = []
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([sock], [], [], left)
            if not r:
                break
            data, addr = sock.recvfrom(65536)
            if addr != server or data[:4] != CONNECTIONLESS:
                continue
            replies.append(data[4:].decode("latin-1"))
            end = time.monotonic() + settle
        return replies
    finally:
        if own:
            sock.close()


def rcon(server, password, command, timeout=2.0, settle=0.3):
    """Runs a remote-console command; returns the printed text joined."""
    replies = query(server, "rcon %s %s" % (password, command), timeout, settle)
    return "".join(r[6:] if r.startswith("print\n") else r for r in replies)


def parse_status(text):
    """A "statusResponse" text -> (info dict, [(score, ping, name)])."""
    lines = text.split("\n")
    info = info_parse(lines[1]) if len(lines) > 1 else {}
    players = []
    for line in lines[2:]:
        m = re.match(r'^(-?\d+) (-?\d+) "(.*)"$', line)
        if m:
            players.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return info, players
