#!/usr/bin/env python3
"""The floor for the unread-header benchmarks: the same IMAP commands sent by
Python's imaplib to the same server. The user may be a comma-separated list:
one run then fetches every mailbox in turn, as one poll pass does. Prints one
line per run: seconds bytes."""
import imaplib
import ssl
import sys
import time

host, port, user, password, ca, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])


class Counting(imaplib.IMAP4_SSL):
    received = 0

    def read(self, size):
        data = super().read(size)
        Counting.received += len(data)
        return data

    def readline(self):
        line = super().readline()
        Counting.received += len(line)
        return line


def fetch(user):
    ctx = ssl.create_default_context(cafile=ca)
    m = Counting(host, port, ssl_context=ctx)
    m.login(user, password)
    m.select("INBOX", readonly=True)
    typ, data = m.uid("SEARCH", "UNSEEN")
    uids = sorted({int(u) for u in data[0].split()}, reverse=True)[:20]
    if uids:
        m.uid("FETCH", ",".join(map(str, uids)), "(UID ENVELOPE INTERNALDATE)")
    m.logout()


for _ in range(runs):
    Counting.received = 0
    start = time.perf_counter()
    for u in user.split(","):
        fetch(u)
    print(f"{time.perf_counter() - start:.6f} {Counting.received}", flush=True)
