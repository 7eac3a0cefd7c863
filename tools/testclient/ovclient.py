#!/usr/bin/env python3
"""Command-line front end of the headless test client; prints JSON.

    ovclient.py query  HOST:PORT "getinfo abc"        connectionless request, replies
    ovclient.py status HOST:PORT                      "getstatus", parsed
    ovclient.py info   HOST:PORT                      "getinfo", parsed
    ovclient.py rcon   HOST:PORT PASSWORD COMMAND...  remote console, printed text
    ovclient.py play   HOST:PORT [--clients N] ...    clients join, move, leave
    ovclient.py download HOST:PORT FILE [--out PATH]  one client fetches a file
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ovclient  # noqa: E402  (the package next to this file)


def _userinfo(pairs):
    out = {}
    for p in pairs or ():
        k, sep, v = p.partition("=")
        if not sep:
            raise SystemExit("--set wants KEY=VALUE, got %r" % p)
        out[k] = v
    return out


def _client_kwargs(a):
    ui = _userinfo(a.set)
    for k in a.unset or ():
        ui[k] = None
    kw = {"userinfo": ui, "packet_msec": a.packet_msec, "rate": a.rate, "snaps": a.snaps,
          "cmd_backup": a.cmd_backup}
    if a.pure_root:
        kw["pure"] = ovclient.PureConfig(roots=a.pure_root, fixed_files=a.pure_file or ())
    return kw


def cmd_query(a):
    text = bytes.fromhex(a.text) if a.hex else a.text
    return {"replies": ovclient.query(a.server, text, a.timeout, a.settle)}


def cmd_status(a):
    replies = ovclient.query(a.server, "getstatus " + a.challenge, a.timeout, a.settle)
    for r in replies:
        if r.startswith("statusResponse\n"):
            info, players = ovclient.parse_status(r)
            return {"info": info, "players": [{"score": s, "ping": p, "name": n} for s, p, n in players]}
    return {"replies": replies}


def cmd_info(a):
    replies = ovclient.query(a.server, "getinfo " + a.challenge, a.timeout, a.settle)
    for r in replies:
        if r.startswith("infoResponse\n"):
            return {"info": ovclient.info_parse(r.split("\n", 1)[1])}
    return {"replies": replies}


def cmd_rcon(a):
    return {"text": ovclient.rcon(a.server, a.password, " ".join(a.command), a.timeout, a.settle)}


def cmd_play(a):
    reports = ovclient.run_clients(a.server, a.clients, seconds=a.seconds, procs=a.procs,
                                   name_prefix=a.name, stagger_msec=a.stagger, end=a.end,
                                   commands=a.command or (), connect_timeout=a.connect_timeout,
                                   linger=a.linger, **_client_kwargs(a))
    out = {"summary": ovclient.summarize(reports)}
    if not a.summary_only:
        out["clients"] = reports
    return out


def cmd_download(a):
    c = ovclient.Client(a.server, name=a.name, **_client_kwargs(a))
    try:
        c.connect(a.timeout)
        if a.primed:
            c.wait_gamestate(a.timeout)
        else:
            c.wait_active(a.timeout)
        c.download(a.file, done_dl=a.donedl)
        c.wait_until(lambda cl: cl.download_state["state"] not in ("requested", "receiving")
                     or cl.state == "disconnected", a.timeout)
        d = c.download_state
        if d["state"] == "done" and a.out:
            with open(a.out, "wb") as f:
                f.write(d["data"])
        c.disconnect()
        c.pump(0.3)
        return c.report()
    except ovclient.Refused as e:
        return {"refused": e.text}
    finally:
        c.close()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)

    def common(sp):
        sp.add_argument("server", help="HOST:PORT")
        sp.add_argument("--timeout", type=float, default=5.0)
        sp.add_argument("--settle", type=float, default=0.3,
                        help="seconds to wait for further replies after one arrived")

    def client_opts(sp):
        sp.add_argument("--set", action="append", metavar="KEY=VALUE", help="userinfo value")
        sp.add_argument("--unset", action="append", metavar="KEY", help="leave a default key out")
        sp.add_argument("--rate", type=int, default=25000)
        sp.add_argument("--snaps", type=int, default=20)
        sp.add_argument("--packet-msec", type=float, default=50.0)
        sp.add_argument("--cmd-backup", type=int, default=0,
                        help="earlier user commands repeated in each move")
        sp.add_argument("--pure-root", action="append", metavar="DIR",
                        help="folder with <game>/<name>.pk3 files for the pure check")
        sp.add_argument("--pure-file", action="append", metavar="PATH",
                        help="the server's fixed pure-check files (two)")

    sp = sub.add_parser("query", help="send a connectionless packet, print the replies")
    common(sp)
    sp.add_argument("text")
    sp.add_argument("--hex", action="store_true", help="TEXT is hex bytes sent after the 0xFF marker")
    sp.set_defaults(fn=cmd_query)

    for name, fn in (("status", cmd_status), ("info", cmd_info)):
        sp = sub.add_parser(name)
        common(sp)
        sp.add_argument("--challenge", default="")
        sp.set_defaults(fn=fn)

    sp = sub.add_parser("rcon")
    common(sp)
    sp.add_argument("password")
    sp.add_argument("command", nargs="+")
    sp.set_defaults(fn=cmd_rcon)

    sp = sub.add_parser("play", help="clients join, move and leave")
    common(sp)
    client_opts(sp)
    sp.add_argument("--clients", type=int, default=1)
    sp.add_argument("--procs", type=int, default=1)
    sp.add_argument("--seconds", type=float, default=5.0, help="time each client plays once active")
    sp.add_argument("--stagger", type=float, default=20.0, help="ms between client starts")
    sp.add_argument("--end", choices=("disconnect", "silent"), default="disconnect")
    sp.add_argument("--name", default="ovclient", help="name prefix")
    sp.add_argument("--command", action="append", help="reliable command sent once active")
    sp.add_argument("--connect-timeout", type=float, default=15.0)
    sp.add_argument("--linger", type=float, default=1.0)
    sp.add_argument("--summary-only", action="store_true")
    sp.set_defaults(fn=cmd_play)

    sp = sub.add_parser("download", help="connect and fetch a file block by block")
    common(sp)
    client_opts(sp)
    sp.add_argument("file")
    sp.add_argument("--out")
    sp.add_argument("--name", default="ovclient-dl")
    sp.add_argument("--primed", action="store_true",
                    help="ask once the gamestate arrived instead of once active")
    sp.add_argument("--donedl", action="store_true", help='send "donedl" when the file is complete')
    sp.set_defaults(fn=cmd_download)

    a = p.parse_args(argv)
    json.dump(a.fn(a), sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
