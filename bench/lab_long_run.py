"""The lab check's scenario (tests/python/lab_scenario.py) for a long time: three polled streams,
set/get read-backs, a data acquisition module and a sweeper saving in every format, modules made
and ended, compiles, both servers killed and started again every OUTAGE_EVERY seconds, and one
Ctrl-C in a poll. Prints one row a minute (samples polled, saves asked, written and raised,
reconnects, modules made, resident memory, threads, open descriptors) and, at the end, the
account: every connection's streams against the server's, and every save read back. A library
that keeps nothing it should not stays flat after its first minutes. Run on demand:

    nice python3 bench/lab_long_run.py [SECONDS] [OUTAGE_EVERY]

(1200 and 300 by default) with vornak.core importable (PYTHONPATH=build/python-site:.).
"""

import json
import signal
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from tests.python.lab_scenario import POLL_PATHS, Lab, check_saves, lived_through_a_kill  # noqa: E402

COLUMNS = ["seconds", "samples", "saves asked", "saves written", "raised", "reconnects", "modules", "rss MiB",
           "threads", "descriptors"]


def stream_faults(account):
    """Each connection's streams against what the server sent and left out."""
    faults = []
    for c in account["connections"]:
        for path in POLL_PATHS:
            sent, got = c["sent"][path], c["streams"][path]
            if sent is None or (got["first"], got["last"], got["samples"]) != (sent["first"], sent["last"],
                                                                                sent["samples"]):
                faults.append(f"connection {c['generation']} {path}: sent {sent}, polled "
                              f"{got['first']}..{got['last']} ({got['samples']})")
            gaps = [[first - step, first + count * step] for first, count, step in (sent or {}).get("dropped", [])]
            if got["steps"] != gaps:
                faults.append(f"connection {c['generation']} {path}: steps {got['steps'][:5]}, left out {gaps}")
            # The loss flags show in one poll per run of samples left out: the one holding the
            # first sample after them, or the next when that sample ended its poll.
            flagged = [k for k, poll in enumerate(got["polls"]) if poll[2] or poll[3]]
            showing = []
            for _, end in gaps:
                holding = [k for k, (first, last, _, _) in enumerate(got["polls"]) if first <= end <= last]
                if len(holding) == 1:
                    k = holding[0]
                    showing.append(k + 1 if got["polls"][k][1] == end and k + 1 in flagged else k)
            if flagged != showing:
                faults.append(f"connection {c['generation']} {path}: loss flags in polls "
                              f"{[got['polls'][k] for k in flagged]}, left out {gaps}")
    return faults


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 1200.0
    every = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
    signal.signal(signal.SIGINT, signal.default_int_handler)
    outages = [every * k for k in range(1, int(seconds // every) + 1) if every * k < seconds - 30]
    print(" | ".join(COLUMNS), flush=True)
    with tempfile.TemporaryDirectory() as directory:
        lab = Lab(directory, seconds, outages,
                  report=lambda row: print(" | ".join(str(row[c]) for c in COLUMNS), flush=True))
        account = lab.run()
        end = account["end"]
        print(" | ".join(str(end[c]) for c in COLUMNS), "(end)")
        saves = check_saves(directory, account["modules"])
        streams = stream_faults(account)
        losses = [(m["kind"], len(m["losses"])) for m in account["modules"]
                  if len(m["losses"]) > 1 or (not m["finished_before_kill"] and
                                              len(m["losses"]) != (1 if lived_through_a_kill(m) else 0))]
        for module in account["modules"]:
            lab.unexpected.extend(f"{module['kind']}: {call}() raised {message}"
                                  for call, message in module["failures"] if call not in ("save", "getInt"))
        summary = {
            "seconds": seconds, "outages": len(outages), "reconnects": account["reconnects"],
            "connections": len(account["connections"]),
            "samples polled": end["samples"],
            "samples left out by the server": sum(d[1] for c in account["connections"] for p in POLL_PATHS
                                                  for d in (c["sent"][p] or {}).get("dropped", [])),
            "modules made": len(account["modules"]),
            "modules that lived through a kill": sum(1 for m in account["modules"] if lived_through_a_kill(m)),
            "saves asked": end["saves asked"], "saves written": end["saves written"],
            "saves raised": sum(1 for m in account["modules"] for s in m["saves"] if s[2] != "asked") +
            sum(1 for m in account["modules"] for call, _ in m["failures"] if call != "save"),
            "set/get read-backs": account["setgets"], "compiles": account["compiles"],
            "Ctrl-C ended the poll": account["interrupted"],
            "unexpected": account["unexpected"],
            "calls that raised the old connection's loss after connect()": len(account["stale"]),
            "first of them": account["stale"][:2], "stream faults": streams[:20], "save faults": saves[:20],
            "modules whose loss was not raised once": losses,
        }
        print(json.dumps(summary, indent=1))
        return 0 if not (streams or saves or losses or account["unexpected"]) else 1


if __name__ == "__main__":
    sys.exit(main())
