"""Delta coding of entity states, player states and user commands.

States are lists of 32-bit words (unsigned bit patterns), one per four
bytes of the record: an entity state has 72 words (word 0 is its number),
a player state 363.  Floats stay bit patterns, so states compare bit for
bit the way the coder compares them; `entity_to_dict` and
`player_to_dict` turn them into named values.
"""

import struct

from .msg import read_bits_at

ENTITY_WORDS = 72     # 288 bytes
PLAYER_WORDS = 363    # 1452 bytes
MAX_ENTITY_NUMBER = 1023
ENTITY_NONE = 1023    # the number that ends an entity list

# (name, byte offset, bits): 0 bits = float, negative = signed.
ENTITY_FIELDS = (
    ("eType", 4, 8), ("eFlags", 8, 24),
    ("pos.trType", 12, 8), ("pos.trTime", 16, 32), ("pos.trDuration", 20, 32),
    ("pos.trBase[0]", 24, 0), ("pos.trBase[1]", 28, 0), ("pos.trBase[2]", 32, 0),
    ("pos.trDelta[0]", 36, 0), ("pos.trDelta[1]", 40, 0), ("pos.trDelta[2]", 44, 0),
    ("apos.trType", 48, 8), ("apos.trTime", 52, 32), ("apos.trDuration", 56, 32),
    ("apos.trBase[0]", 60, 0), ("apos.trBase[1]", 64, 0), ("apos.trBase[2]", 68, 0),
    ("apos.trDelta[0]", 72, 0), ("apos.trDelta[1]", 76, 0), ("apos.trDelta[2]", 80, 0),
    ("time", 84, 32), ("time2", 88, 32),
    ("origin[0]", 92, 0), ("origin[1]", 96, 0), ("origin[2]", 100, 0),
    ("origin2[0]", 104, 0), ("origin2[1]", 108, 0), ("origin2[2]", 112, 0),
    ("angles[0]", 116, 0), ("angles[1]", 120, 0), ("angles[2]", 124, 0),
    ("angles2[0]", 128, 0), ("angles2[1]", 132, 0), ("angles2[2]", 136, 0),
    ("otherEntityNum", 140, 10), ("otherEntityNum2", 144, 10), ("groundEntityNum", 148, 10),
    ("loopSound", 160, 8), ("constantLight", 152, 32), ("dl_intensity", 156, 32),
    ("modelindex", 164, 9), ("modelindex2", 168, 9), ("frame", 176, 16), ("clientNum", 172, 8),
    ("solid", 180, 24), ("event", 184, 10), ("eventParm", 188, 8), ("eventSequence", 192, 8),
    ("events[0]", 196, 8), ("events[1]", 200, 8), ("events[2]", 204, 8), ("events[3]", 208, 8),
    ("eventParms[0]", 212, 8), ("eventParms[1]", 216, 8), ("eventParms[2]", 220, 8),
    ("eventParms[3]", 224, 8),
    ("powerups", 228, 16), ("weapon", 232, 8), ("legsAnim", 236, 10), ("torsoAnim", 240, 10),
    ("density", 244, 10), ("dmgFlags", 248, 32), ("onFireStart", 252, 32), ("onFireEnd", 256, 32),
    ("nextWeapon", 260, 8), ("teamNum", 264, 8),
    ("effect1Time", 268, 32), ("effect2Time", 272, 32), ("effect3Time", 276, 32),
    ("animMovetype", 284, 4), ("aiState", 280, 2),
)

PLAYER_FIELDS = (
    ("commandTime", 0, 32), ("pm_type", 4, 8), ("bobCycle", 8, 8), ("pm_flags", 12, 16),
    ("pm_time", 16, -16),
    ("origin[0]", 20, 0), ("origin[1]", 24, 0), ("origin[2]", 28, 0),
    ("velocity[0]", 32, 0), ("velocity[1]", 36, 0), ("velocity[2]", 40, 0),
    ("weaponTime", 44, -16), ("weaponDelay", 48, -16), ("grenadeTimeLeft", 52, -16),
    ("gravity", 56, 16), ("leanf", 60, 0), ("speed", 64, 16),
    ("delta_angles[0]", 68, 16), ("delta_angles[1]", 72, 16), ("delta_angles[2]", 76, 16),
    ("groundEntityNum", 80, 10), ("legsTimer", 84, 16), ("torsoTimer", 92, 16),
    ("legsAnim", 88, 10), ("torsoAnim", 96, 10), ("movementDir", 100, 8), ("eFlags", 104, 24),
    ("eventSequence", 108, 8),
    ("events[0]", 112, 8), ("events[1]", 116, 8), ("events[2]", 120, 8), ("events[3]", 124, 8),
    ("eventParms[0]", 128, 8), ("eventParms[1]", 132, 8), ("eventParms[2]", 136, 8),
    ("eventParms[3]", 140, 8),
    ("clientNum", 160, 8), ("weapons[0]", 980, 32), ("weapons[1]", 984, 32), ("weapon", 164, 7),
    ("weaponstate", 168, 4), ("weapAnim", 1152, 10),
    ("viewangles[0]", 176, 0), ("viewangles[1]", 180, 0), ("viewangles[2]", 184, 0),
    ("viewheight", 188, -8), ("damageEvent", 192, 8), ("damageYaw", 196, 8),
    ("damagePitch", 200, 8), ("damageCount", 204, 8),
    ("mins[0]", 988, 0), ("mins[1]", 992, 0), ("mins[2]", 996, 0),
    ("maxs[0]", 1000, 0), ("maxs[1]", 1004, 0), ("maxs[2]", 1008, 0),
    ("crouchMaxZ", 1012, 0), ("crouchViewHeight", 1016, 0), ("standViewHeight", 1020, 0),
    ("deadViewHeight", 1024, 0), ("runSpeedScale", 1028, 0), ("sprintSpeedScale", 1032, 0),
    ("crouchSpeedScale", 1036, 0), ("friction", 1048, 0), ("viewlocked", 1040, 8),
    ("viewlocked_entNum", 1044, 16), ("nextWeapon", 1052, 8), ("teamNum", 1056, 8),
    ("onFireStart", 1060, 32), ("curWeapHeat", 1436, 8), ("aimSpreadScale", 1164, 8),
    ("serverCursorHint", 1064, 8), ("serverCursorHintVal", 1068, 8),
    ("classWeaponTime", 1144, 32), ("identifyClient", 1440, 8),
    ("identifyClientHealth", 1444, 8), ("aiState", 1448, 2),
)

# Arrays of the player state sent by change mask: (name, first word, entries).
PS_STATS = ("stats", 208 // 4, 16)
PS_PERSISTANT = ("persistant", 272 // 4, 16)
PS_POWERUPS = ("powerups", 336 // 4, 16)
PS_AMMO = ("ammo", 400 // 4, 64)
PS_AMMOCLIP = ("ammoclip", 656 // 4, 64)
PS_HOLDABLE = ("holdable", 912 // 4, 16)
PS_ARRAYS = (PS_STATS, PS_PERSISTANT, PS_POWERUPS, PS_AMMO, PS_AMMOCLIP, PS_HOLDABLE)

_ENT = tuple((off // 4, bits) for _, off, bits in ENTITY_FIELDS)
_PS = tuple((off // 4, bits) for _, off, bits in PLAYER_FIELDS)
_ENTITY_INDEX = {name: off // 4 for name, off, _ in ENTITY_FIELDS}
_PLAYER_INDEX = {name: off // 4 for name, off, _ in PLAYER_FIELDS}

ZERO_ENTITY = (0,) * ENTITY_WORDS
ZERO_PLAYER = (0,) * PLAYER_WORDS


class DeltaError(Exception):
    """Malformed delta data."""


def float_bits(f):
    return struct.unpack("<I", struct.pack("<f", f))[0]


def bits_float(b):
    return struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0]


# The 13-bit integral float form: value - 4096 as a float.
_FLOAT13 = tuple(float_bits(float(v - 4096)) for v in range(8192))


def _integral_form(pattern):
    """The 13-bit code of a float that is an integer in -4096..4095
    (truncated toward zero and converted back unchanged), else None."""
    f = bits_float(pattern)
    if f != f or f in (float("inf"), float("-inf")):
        return None
    t = int(f)
    if float(t) == f and -4096 <= t <= 4095:
        return t + 4096
    return None


def _to_signed(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


# -- entity states ---------------------------------------------------------

def read_delta_entity(r, frm, number):
    """Reads the entry of entity `number` (whose 10 bits the caller read)
    against `frm`; None when the entry removes the entity.  The one-bit
    flags are read inline: this is the hot loop of snapshot decoding."""
    if number < 0 or number > MAX_ENTITY_NUMBER:
        raise DeltaError("Bad delta entity number: %i" % number)
    d = r.data
    lim = r._limit
    pos = r.bitpos
    i = pos >> 3
    removed = (d[i] >> (pos & 7)) & 1 if i < lim else 0
    pos += 1
    if removed:
        r.set_bitpos(pos)
        return None
    to = list(frm)
    to[0] = number
    i = pos >> 3
    changed = (d[i] >> (pos & 7)) & 1 if i < lim else 0
    pos += 1
    if not changed:
        r.set_bitpos(pos)
        return to
    rb = read_bits_at
    lc, pos = rb(d, lim, pos, 8)
    if lc > len(_ENT):
        lc = len(_ENT)
    f13 = _FLOAT13
    ent = _ENT
    for k in range(lc):
        i = pos >> 3
        flag = (d[i] >> (pos & 7)) & 1 if i < lim else 0
        pos += 1
        if not flag:
            continue
        idx, width = ent[k]
        i = pos >> 3
        nonzero = (d[i] >> (pos & 7)) & 1 if i < lim else 0
        pos += 1
        if not nonzero:
            to[idx] = 0
        elif width == 0:
            i = pos >> 3
            full = (d[i] >> (pos & 7)) & 1 if i < lim else 0
            pos += 1
            if full:
                to[idx], pos = rb(d, lim, pos, 32)
            else:
                v, pos = rb(d, lim, pos, 13)
                to[idx] = f13[v] if v < 8192 else float_bits(float(v - 4096))
        elif width > 0:
            v, pos = rb(d, lim, pos, width)
            to[idx] = v & 0xFFFFFFFF
        else:
            v, pos = rb(d, lim, pos, -width)
            if v & (1 << (-width - 1)):
                v |= -(1 << -width)
            to[idx] = v & 0xFFFFFFFF
    r.set_bitpos(pos)
    return to


def write_delta_entity(w, frm, to, force):
    """Writes `to` against `frm` (either may be None); the coder of the
    server's snapshots and baselines."""
    if to is None:
        if frm is not None:
            w.bits(frm[0], 10)
            w.bits(1, 1)
        return
    if frm is None:
        frm = ZERO_ENTITY
    number = to[0]
    if number < 0 or number > MAX_ENTITY_NUMBER:
        raise DeltaError("MSG_WriteDeltaEntity: Bad entity number: %i" % number)
    lc = 0
    for i, (idx, _) in enumerate(_ENT):
        if frm[idx] != to[idx]:
            lc = i + 1
    if lc == 0:
        if force:
            w.bits(number, 10)
            w.bits(0, 1)
            w.bits(0, 1)
        return
    w.bits(number, 10)
    w.bits(0, 1)
    w.bits(1, 1)
    w.bits(lc, 8)
    for i in range(lc):
        idx, width = _ENT[i]
        if frm[idx] == to[idx]:
            w.bits(0, 1)
            continue
        w.bits(1, 1)
        v = to[idx]
        if width == 0:
            if bits_float(v) == 0.0:
                w.bits(0, 1)
                continue
            w.bits(1, 1)
            code = _integral_form(v)
            if code is not None:
                w.bits(0, 1)
                w.bits(code, 13)
            else:
                w.bits(1, 1)
                w.bits(v, 32)
        else:
            if v == 0:
                w.bits(0, 1)
            else:
                w.bits(1, 1)
                w.bits(v, width)


# -- player states ---------------------------------------------------------

def read_delta_playerstate(r, frm):
    """Reads a player state against `frm` (None: all zero)."""
    to = list(frm) if frm is not None else list(ZERO_PLAYER)
    bits = r.bits
    lc = bits(8)
    if lc > len(_PS):
        raise DeltaError("player state field count %d above %d" % (lc, len(_PS)))
    f13 = _FLOAT13
    for i in range(lc):
        if bits(1):
            idx, width = _PS[i]
            if width == 0:
                if bits(1):
                    to[idx] = bits(32) & 0xFFFFFFFF
                else:
                    v = bits(13)
                    to[idx] = f13[v] if v < 8192 else float_bits(float(v - 4096))
            else:
                to[idx] = bits(width) & 0xFFFFFFFF
    if bits(1):
        for _, base, _ in (PS_STATS, PS_PERSISTANT, PS_HOLDABLE):
            if bits(1):
                _read_masked(r, to, base, 16)
        if bits(1):
            _read_masked(r, to, PS_POWERUPS[1], 32)
    if bits(1):
        for g in range(4):
            if bits(1):
                _read_masked(r, to, PS_AMMO[1] + 16 * g, 16)
    for g in range(4):
        if bits(1):
            _read_masked(r, to, PS_AMMOCLIP[1] + 16 * g, 16)
    return to


def _read_masked(r, to, base, width):
    mask = r.short() & 0xFFFF
    for i in range(16):
        if mask & (1 << i):
            to[base + i] = (r.short() if width == 16 else r.long()) & 0xFFFFFFFF


def write_delta_playerstate(w, frm, to):
    """Writes `to` against `frm` (None: all zero)."""
    if frm is None:
        frm = ZERO_PLAYER
    lc = 0
    for i, (idx, _) in enumerate(_PS):
        if frm[idx] != to[idx]:
            lc = i + 1
    w.bits(lc, 8)
    for i in range(lc):
        idx, width = _PS[i]
        if frm[idx] == to[idx]:
            w.bits(0, 1)
            continue
        w.bits(1, 1)
        v = to[idx]
        if width == 0:
            code = _integral_form(v)
            if code is not None:
                w.bits(0, 1)
                w.bits(code, 13)
            else:
                w.bits(1, 1)
                w.bits(v, 32)
        else:
            w.bits(v, width)

    def mask_of(base, start=0):
        m = 0
        for i in range(16):
            if frm[base + start + i] != to[base + start + i]:
                m |= 1 << i
        return m

    def put_group(base, mask, width):
        if not mask:
            w.bits(0, 1)
            return
        w.bits(1, 1)
        w.bits(mask, 16)
        for i in range(16):
            if mask & (1 << i):
                w.bits(to[base + i], width)

    small = [(PS_STATS[1], 16), (PS_PERSISTANT[1], 16), (PS_HOLDABLE[1], 16), (PS_POWERUPS[1], 32)]
    masks = [mask_of(base) for base, _ in small]
    if not any(masks):
        w.bits(0, 1)
    else:
        w.bits(1, 1)
        for (base, width), m in zip(small, masks):
            put_group(base, m, width)
    ammo = [mask_of(PS_AMMO[1], 16 * g) for g in range(4)]
    if not any(ammo):
        w.bits(0, 1)
    else:
        w.bits(1, 1)
        for g in range(4):
            put_group(PS_AMMO[1] + 16 * g, ammo[g], 16)
    for g in range(4):
        put_group(PS_AMMOCLIP[1] + 16 * g, mask_of(PS_AMMOCLIP[1], 16 * g), 16)


# -- named views -------------------------------------------------------------

def _field_value(pattern, width):
    if width == 0:
        return bits_float(pattern)
    return _to_signed(pattern)


def entity_to_dict(state):
    d = {"number": state[0]}
    for name, off, width in ENTITY_FIELDS:
        d[name] = _field_value(state[off // 4], width)
    return d


def player_to_dict(state):
    d = {}
    for name, off, width in PLAYER_FIELDS:
        d[name] = _field_value(state[off // 4], width)
    for name, base, count in PS_ARRAYS:
        d[name] = [_to_signed(v) for v in state[base:base + count]]
    return d


def make_entity(number=0, **fields):
    """An entity state from named fields (floats for float fields); names
    with brackets may be given as e.g. origin=(x, y, z) for all three."""
    return _make(list(ZERO_ENTITY), ENTITY_FIELDS, _ENTITY_INDEX, fields, number)


def make_player(**fields):
    """A player state from named fields and arrays (stats=[...], ...)."""
    st = list(ZERO_PLAYER)
    arrays = {name: (base, count) for name, base, count in PS_ARRAYS}
    rest = {}
    for k, v in fields.items():
        if k in arrays and not isinstance(v, (int, float)):
            base, count = arrays[k]
            for i, x in enumerate(v[:count]):
                st[base + i] = int(x) & 0xFFFFFFFF
        else:
            rest[k] = v
    return _make(st, PLAYER_FIELDS, _PLAYER_INDEX, rest, None)


def _make(st, table, index, fields, number):
    widths = {name: width for name, _, width in table}
    for k, v in fields.items():
        if isinstance(v, (tuple, list)):
            items = [("%s[%d]" % (k, i), x) for i, x in enumerate(v)]
        else:
            items = [(k, v)]
        for name, x in items:
            if name not in index:
                raise KeyError(name)
            if widths[name] == 0:
                st[index[name]] = float_bits(float(x))
            else:
                st[index[name]] = int(x) & 0xFFFFFFFF
    if number is not None:
        st[0] = number
    return st


# -- user commands ---------------------------------------------------------

class UserCmd:
    """One client command: time, four flag bytes, three words (16 bits
    travel), three signed bytes, a 3-bit value and a last byte."""

    __slots__ = ("time", "flags", "words", "sbytes", "small", "last")

    def __init__(self, time=0, flags=(0, 0, 0, 0), words=(0, 0, 0), sbytes=(0, 0, 0), small=0, last=0):
        self.time = time
        self.flags = tuple(flags)
        self.words = tuple(words)
        self.sbytes = tuple(sbytes)
        self.small = small
        self.last = last

    def same_fields(self, other):
        return (self.flags == other.flags and self.words == other.words and self.sbytes == other.sbytes
                and self.small == other.small and self.last == other.last)

    def to_dict(self):
        return {"time": self.time, "flags": list(self.flags), "words": list(self.words),
                "sbytes": list(self.sbytes), "small": self.small, "last": self.last}

    def __eq__(self, other):
        return isinstance(other, UserCmd) and self.time == other.time and self.same_fields(other)

    def __repr__(self):
        return "UserCmd(%r)" % self.to_dict()


ZERO_CMD = UserCmd()


def _s8(v):
    v &= 0xFF
    return v - 256 if v & 0x80 else v


def _s32(v):
    return _to_signed(v)


def write_delta_usercmd_key(w, key, frm, to):
    d = (to.time - frm.time) & 0xFFFFFFFF
    if d <= 255:
        w.bits(1, 1)
        w.bits(d, 8)
    else:
        w.bits(0, 1)
        w.bits(to.time, 32)
    if to.same_fields(frm):
        w.bits(0, 1)
        return
    w.bits(1, 1)
    key ^= to.time

    def field(old, new, width):
        if old == new:
            w.bits(0, 1)
        else:
            w.bits(1, 1)
            w.bits((new ^ key) & ((1 << width) - 1), width)

    for i in range(3):
        field(frm.words[i], to.words[i], 16)
    for i in range(3):
        field(frm.sbytes[i], to.sbytes[i], 8)
    for i in range(4):
        field(frm.flags[i], to.flags[i], 8)
    field(frm.small, to.small, 3)
    field(frm.last, to.last, 8)


def read_delta_usercmd_key(r, key, frm):
    if r.bits(1):
        time = _s32(frm.time + r.bits(8))
    else:
        time = _s32(r.bits(32))
    if not r.bits(1):
        return UserCmd(time, frm.flags, frm.words, frm.sbytes, frm.small, frm.last)
    key ^= time

    def field(old, width):
        if r.bits(1):
            return (r.bits(width) ^ key) & ((1 << width) - 1)
        return None

    words = []
    for i in range(3):
        v = field(frm.words[i], 16)
        words.append(frm.words[i] if v is None else v)
    sbytes = []
    for i in range(3):
        v = field(frm.sbytes[i], 8)
        sbytes.append(frm.sbytes[i] if v is None else _s8(v))
    flags = []
    for i in range(4):
        v = field(frm.flags[i], 8)
        flags.append(frm.flags[i] if v is None else v)
    v = field(frm.small, 3)
    small = frm.small if v is None else v
    v = field(frm.last, 8)
    last = frm.last if v is None else v
    return UserCmd(time, flags, words, sbytes, small, last)


def hash_key(text, maximum):
    """The 32-bit text hash that keys user commands: the sum of each
    character (a signed byte) times (position + 119) over at most `maximum`
    characters, folded as h ^ (h >> 10) ^ (h >> 20) with arithmetic shifts."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    if maximum <= 0 or not text:
        return 0
    h = 0
    for i, c in enumerate(text[:maximum]):
        if c == 0:
            break
        if c > 127:
            c -= 256
        h = (h + c * (i + 119)) & 0xFFFFFFFF
    h = _to_signed(h)
    return _to_signed(h ^ (h >> 10) ^ (h >> 20))
