#!/usr/bin/env python3
"""Assembler for bytecode game modules.

Turns the text form below into a module file "<name>.yvm" (32-byte header,
instruction stream, initialised data, literal data, bss size) and a symbol
file "<name>.map" next to it.

Text form, one statement per line; ';' or '#' starts a comment:

    .code | .data | .lit | .bss     switch segment (code is the default)
    name:                           label: an instruction number in .code,
                                    a data address elsewhere
    OPCODE [operand]                an instruction (.code only): the opcode
                                    names without their OP_ prefix, any case,
                                    e.g. CONST 5, JUMP_GE_INT loop, ADD
    .opcode N                       an instruction given by its number alone
                                    (no operand), for unknown opcodes
    .word expr, ...                 32-bit little-endian words (.data)
    .byte expr, ...                 bytes (.lit)
    .string "text"                  bytes and a terminating 0 (.lit)
    .space N                        N zero bytes (.lit, .bss; words in .data)
    .align N                        pad the segment to a multiple of N

Expressions are terms joined by '+' and '-': decimal or 0x numbers, 'c'
characters, labels, and float literals with an 'f' suffix (1.5f, -2e3f),
which stand for their IEEE single-precision bits.

Layout: code at offset 32, initialised data right after it, the literal
data after that (padded to 4 bytes); in the module's address space the data
segment starts at 0, then the literal segment, then bss. The entry point is
instruction 0.

The symbol file lists one symbol a line: segment (0 code, 1 data, 2 lit,
3 bss), value and name, the first two in hexadecimal; code symbols carry
instruction numbers.

Usage: vmasm.py SOURCE... [-d DIR] [-o OUT.yvm]
    Each SOURCE becomes DIR/<stem>.yvm and DIR/<stem>.map (DIR defaults to
    the source's folder); -o names the output of a single source.
"""

import argparse
import os
import re
import struct
import sys

MAGIC = 0x12721444

OPCODES = [
    "UNDEFINED", "IGNORE", "BREAK", "ENTER", "LEAVE", "CALL", "PUSH", "POP", "CONST", "LOCAL", "JUMP",
    "JUMP_EQ", "JUMP_NE", "JUMP_LT_INT", "JUMP_LE_INT", "JUMP_GT_INT", "JUMP_GE_INT",
    "JUMP_LT_UNSIGNED", "JUMP_LE_UNSIGNED", "JUMP_GT_UNSIGNED", "JUMP_GE_UNSIGNED",
    "JUMP_EQ_FLOAT", "JUMP_NE_FLOAT", "JUMP_LT_FLOAT", "JUMP_LE_FLOAT", "JUMP_GT_FLOAT", "JUMP_GE_FLOAT",
    "LOAD1", "LOAD2", "LOAD4", "STORE1", "STORE2", "STORE4", "ARG", "BLOCK_COPY",
    "SIGN_EXTEND8", "SIGN_EXTEND16", "NEGATE_INT", "ADD", "SUB", "DIV_INT", "DIV_UNSIGNED",
    "MOD_INT", "MOD_UNSIGNED", "MUL_INT", "MUL_UNSIGNED", "AND", "OR", "XOR", "COMPLEMENT",
    "SHIFT_LEFT", "SHIFT_RIGHT_INT", "SHIFT_RIGHT_UNSIGNED", "NEGATE_FLOAT", "ADD_FLOAT",
    "SUB_FLOAT", "DIV_FLOAT", "MUL_FLOAT", "INT_TO_FLOAT", "FLOAT_TO_INT",
]
OPCODE_NUMBERS = {name: n for n, name in enumerate(OPCODES)}


def operand_bytes(opcode):
    if opcode in (3, 4, 8, 9, 34) or 11 <= opcode <= 26:
        return 4
    return 1 if opcode == 33 else 0


SEGMENTS = ("code", "data", "lit", "bss")


class AsmError(Exception):
    pass


class Assembler:
    def __init__(self):
        self.instructions = []  # (opcode, operand expression or None, line)
        self.segments = {"data": [], "lit": [], "bss": []}  # items: (kind, value, line)
        self.sizes = {"data": 0, "lit": 0, "bss": 0}
        self.labels = {}  # name -> (segment, offset)

    # ---- parsing ----------------------------------------------------------
    def parse(self, text, filename):
        segment = "code"
        for number, raw in enumerate(text.splitlines(), 1):
            where = "%s:%d" % (filename, number)
            line = strip_comment(raw).strip()
            while True:
                m = re.match(r"([A-Za-z_.$][\w.$]*)\s*:(.*)$", line)
                if not m:
                    break
                self.define(m.group(1), segment, where)
                line = m.group(2).strip()
            if not line:
                continue
            word, _, rest = line.partition(" ")
            rest = rest.strip()
            lower = word.lower()
            if lower in (".code", ".data", ".lit", ".bss"):
                segment = lower[1:]
            elif lower == ".opcode":
                self.need(segment == "code", where, ".opcode outside .code")
                self.instructions.append((int(rest, 0), None, where))
            elif lower == ".word":
                self.need(segment == "data", where, ".word belongs in .data")
                for e in split_list(rest):
                    self.put(segment, "word", e, 4, where)
            elif lower == ".byte":
                self.need(segment == "lit", where, ".byte belongs in .lit")
                for e in split_list(rest):
                    self.put(segment, "byte", e, 1, where)
            elif lower == ".string":
                self.need(segment == "lit", where, ".string belongs in .lit")
                for b in parse_string(rest, where) + b"\0":
                    self.put(segment, "byte", str(b), 1, where)
            elif lower == ".space":
                self.need(segment != "code", where, ".space outside the data segments")
                count = int(rest, 0)
                if segment == "data":
                    self.need(count % 4 == 0, where, ".space in .data takes whole words")
                    for _ in range(count // 4):
                        self.put(segment, "word", "0", 4, where)
                else:
                    self.put(segment, "space", count, count, where)
            elif lower == ".align":
                self.need(segment != "code", where, ".align outside the data segments")
                n = int(rest, 0)
                pad = (-self.sizes[segment]) % n
                if segment == "data":
                    self.need(pad % 4 == 0, where, ".data holds whole words")
                    for _ in range(pad // 4):
                        self.put(segment, "word", "0", 4, where)
                elif pad:
                    self.put(segment, "space", pad, pad, where)
            else:
                self.need(segment == "code", where, "instruction outside .code: %s" % word)
                name = word.upper()
                if name.startswith("OP_"):
                    name = name[3:]
                if name not in OPCODE_NUMBERS:
                    raise AsmError("%s: unknown instruction %s" % (where, word))
                opcode = OPCODE_NUMBERS[name]
                if operand_bytes(opcode):
                    self.need(rest != "", where, "%s needs an operand" % name)
                    self.instructions.append((opcode, rest, where))
                else:
                    self.need(rest == "", where, "%s takes no operand" % name)
                    self.instructions.append((opcode, None, where))

    def need(self, ok, where, message):
        if not ok:
            raise AsmError("%s: %s" % (where, message))

    def define(self, name, segment, where):
        if name in self.labels:
            raise AsmError("%s: label %s defined twice" % (where, name))
        offset = len(self.instructions) if segment == "code" else self.sizes[segment]
        self.labels[name] = (segment, offset)

    def put(self, segment, kind, value, size, where):
        self.segments[segment].append((kind, value, where))
        self.sizes[segment] += size

    # ---- output -----------------------------------------------------------
    def bases(self):
        lit_padded = self.sizes["lit"] + (-self.sizes["lit"]) % 4
        return {"data": 0, "lit": self.sizes["data"], "bss": self.sizes["data"] + lit_padded}, lit_padded

    def value_of(self, name, where):
        if name not in self.labels:
            raise AsmError("%s: unknown label %s" % (where, name))
        segment, offset = self.labels[name]
        if segment == "code":
            return offset
        return self.bases()[0][segment] + offset

    def evaluate(self, text, where):
        return evaluate(text, lambda name: self.value_of(name, where), where)

    def build(self):
        code = bytearray()
        for opcode, expr, where in self.instructions:
            if not 0 <= opcode <= 255:
                raise AsmError("%s: opcode %d does not fit a byte" % (where, opcode))
            code.append(opcode)
            width = operand_bytes(opcode) if expr is not None else 0
            if width == 4:
                code += struct.pack("<I", self.evaluate(expr, where) & 0xFFFFFFFF)
            elif width == 1:
                v = self.evaluate(expr, where)
                if not 0 <= v <= 255:
                    raise AsmError("%s: operand %d does not fit a byte" % (where, v))
                code.append(v)
        if not code:
            raise AsmError("no instructions")

        data = bytearray()
        for kind, value, where in self.segments["data"]:
            data += struct.pack("<I", self.evaluate(value, where) & 0xFFFFFFFF)
        lit = bytearray()
        for kind, value, where in self.segments["lit"]:
            if kind == "space":
                lit += bytes(value)
            else:
                lit.append(self.evaluate(value, where) & 0xFF)
        _, lit_padded = self.bases()
        lit += bytes(lit_padded - len(lit))
        bss = self.sizes["bss"]

        header = struct.pack("<8i", MAGIC, len(self.instructions), 32, len(code), 32 + len(code), len(data),
                             len(lit), bss)
        return header + bytes(code) + bytes(data) + bytes(lit)

    def symbols(self):
        bases, _ = self.bases()
        rows = []
        for name, (segment, offset) in self.labels.items():
            number = SEGMENTS.index(segment)
            value = offset if segment == "code" else bases[segment] + offset
            rows.append((number, value, name))
        rows.sort()
        return "".join("%x %x %s\n" % row for row in rows)


def strip_comment(line):
    out, quote = [], None
    for ch in line:
        if quote:
            out.append(ch)
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
            out.append(ch)
        elif ch in ";#":
            break
        else:
            out.append(ch)
    return "".join(out)


def split_list(text):
    return [part.strip() for part in text.split(",") if part.strip()]


def parse_string(text, where):
    m = re.match(r'^"((?:[^"\\]|\\.)*)"$', text)
    if not m:
        raise AsmError("%s: bad string %s" % (where, text))
    return m.group(1).encode("latin-1").decode("unicode_escape").encode("latin-1")


FLOAT_TERM = re.compile(r"(\d+\.\d*|\.\d+|\d+)([eE][+-]?\d+)?f")
INT_TERM = re.compile(r"0[xX][0-9a-fA-F]+|\d+")
CHAR_TERM = re.compile(r"'[^']'")
NAME_TERM = re.compile(r"[A-Za-z_.$][\w.$]*")


def evaluate(text, lookup, where):
    """Terms joined by '+' and '-'; a float term stands alone (with an
    optional minus) and gives its IEEE single-precision bits."""
    pos, total, terms, floats = 0, 0, 0, 0
    text = text.strip()
    while True:
        while pos < len(text) and text[pos].isspace():
            pos += 1
        negative = False
        if pos < len(text) and text[pos] in "+-":
            negative = text[pos] == "-"
            pos += 1
            while pos < len(text) and text[pos].isspace():
                pos += 1
        elif terms:
            raise AsmError("%s: bad expression %s" % (where, text))
        m = FLOAT_TERM.match(text, pos)
        if m and m.end() <= len(text):
            f = float(text[m.start():m.end() - 1])
            value = struct.unpack("<i", struct.pack("<f", -f if negative else f))[0]
            floats += 1
        else:
            m = INT_TERM.match(text, pos) or CHAR_TERM.match(text, pos) or NAME_TERM.match(text, pos)
            if not m:
                raise AsmError("%s: bad expression %s" % (where, text))
            body = m.group(0)
            if body[0] == "'":
                value = ord(body[1])
            elif body[0].isdigit():
                value = int(body, 0)
            else:
                value = lookup(body)
            if negative:
                value = -value
        total += value
        terms += 1
        pos = m.end()
        while pos < len(text) and text[pos].isspace():
            pos += 1
        if pos == len(text):
            break
        if text[pos] not in "+-":
            raise AsmError("%s: bad expression %s" % (where, text))
    if floats and terms > 1:
        raise AsmError("%s: a float stands alone: %s" % (where, text))
    return to_int32(total)


def to_int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def assemble(source_path, out_path):
    with open(source_path, encoding="utf-8") as f:
        text = f.read()
    asm = Assembler()
    asm.parse(text, source_path)
    module = asm.build()
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "wb") as f:
        f.write(module)
    with open(os.path.splitext(out_path)[0] + ".map", "w", encoding="utf-8") as f:
        f.write(asm.symbols())


def main(argv):
    parser = argparse.ArgumentParser(description="Assembles bytecode modules.")
    parser.add_argument("sources", nargs="+")
    parser.add_argument("-d", "--dir", help="output folder")
    parser.add_argument("-o", "--output", help="output file (one source only)")
    args = parser.parse_args(argv)
    if args.output and len(args.sources) != 1:
        parser.error("-o takes one source")
    try:
        for source in args.sources:
            if args.output:
                out = args.output
            else:
                folder = args.dir or os.path.dirname(os.path.abspath(source))
                out = os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + ".yvm")
            assemble(source, out)
    except (AsmError, ValueError, OSError) as e:
        print("vmasm: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
