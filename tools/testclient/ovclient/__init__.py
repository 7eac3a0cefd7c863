"""A headless game client for end-to-end tests of the server.

    import sys; sys.path.insert(0, "<source>/tools/testclient")
    import ovclient

    c = ovclient.Client(("127.0.0.1", port), name="p1")
    c.connect()                 # raises ovclient.Refused with the server's text
    c.wait_active()
    c.command("say hello")
    c.wait_snapshots(10)
    print(c.snapshot.to_dict())
    c.disconnect(); c.pump(0.5); c.close()

See README.md next to this package for the whole interface.
"""

from .client import (Client, Frame, PureConfig, Refused, info_parse, info_string, parse_address,
                     parse_status, query, rcon, scramble, tokenize)
from .delta import (UserCmd, entity_to_dict, make_entity, make_player, player_to_dict, hash_key)
from .netsim import Impairment
from .swarm import Swarm, pump_many, run_clients, summarize

__all__ = [
    "Client", "Frame", "Impairment", "PureConfig", "Refused", "Swarm", "UserCmd", "entity_to_dict", "hash_key",
    "info_parse", "info_string", "make_entity", "make_player", "parse_address", "parse_status",
    "player_to_dict", "pump_many", "query", "rcon", "run_clients", "scramble", "summarize", "tokenize",
]
