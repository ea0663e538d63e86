#!/usr/bin/python3
"""Whole-chain benchmark: each step of a day next to its anchor, in the same
run, on the same servers and data, with peak memory.

  eval "$(scripts/servers start)"
  /usr/bin/python3 bench/chain/run.py BUILD_DIR [PRODUCTS ...]   (default 10000 100000)

Needs GNU time (Debian package "time"). Steps: export, pack, upload (head office); download, unpack, import (branch);
then the whole head-office and branch cycles (quilvane -ONCE). Anchors:
isql-fb for export and import, Info-ZIP zip/unzip, curl.
"""
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
COUNTS = [int(a) for a in sys.argv[2:]] or [10000, 100000]
ENV = os.environ
FB_DIR, SYSDBA = ENV["QUILVANE_FB_DIR"], ENV["QUILVANE_FB_SYSDBA_PASSWORD"]
FTP_PORT, WEB_PORT = ENV["QUILVANE_FTP_PORT"], ENV["QUILVANE_WEB_PORT"]
FTP_USER, EXCHANGE = ENV["QUILVANE_FTP_USER"], ENV["QUILVANE_EXCHANGE_DIR"]
PASSWORD = "3620!#58-QZ&*+"
CNPJ, DIGITS = "12.345.678/0001-90", "12345678000190"
WORK = "/tmp/quilvane-chain"
COLUMNS = ("CODIGO, PRECOCUSTO, LUCRO, PRECOFARMACIAPOPULAR, PRECOVENDA, TIPOPROMOCAO, INICIOPROM, "
           "FINALPROM, DESCPROMVISTA, DESCPROMPRAZO, PRECOPROMVISTA, PRECOPROMPRAZO, PROMQTDMINIMAVISTA, "
           "PROMQTDMINIMAPRAZO, PROMPAGUEVISTA, PROMLEVEVISTA, PROMPAGUEPRAZO, PROMLEVEPRAZO, "
           "PROMKITQTDVISTA, PROMKITVALORVISTA, PROMKITQTDPRAZO, PROMKITVALORPRAZO, PROMSOMENTEFEBRAFAR, "
           "PROMDESCRESIDUALVISTA, PROMDESCRESIDUALPRAZO")


def timed(cmd, cwd=None, repeat=3):
    """Runs cmd under GNU time, `repeat` times; returns the best wall time in
    seconds and the peak RSS in MB. GNU time is small, so the command's peak
    is its own and not this script's."""
    best, peak = None, 0.0
    for _ in range(repeat):
        start = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "@@ %M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        took = time.monotonic() - start
        err = p.stderr.decode("latin-1")
        if p.returncode != 0:
            raise SystemExit(f"{cmd[0]} {' '.join(cmd[1:3])} failed: {err[-2000:]}")
        rss = [l for l in err.splitlines() if l.startswith("@@ ")][-1].split()[1]
        best = took if best is None else min(best, took)
        peak = max(peak, int(rss) / 1024)
    return best, peak


def site(name, cgc, stale, count):
    d = f"{WORK}/{name}/"
    os.makedirs(d)
    db = f"{FB_DIR}/chain-{name}.fdb"
    if os.path.exists(db):
        os.remove(db)
    with open(d + "seed.sql", "wb") as f:
        subprocess.run(["/usr/bin/python3", f"{ROOT}/scripts/demo-seed.py", f"127.0.0.1/3050:{db}", SYSDBA,
                        cgc, str(count), "1" if stale else "0"], stdout=f, check=True)
    subprocess.run(["isql-fb", "-q", "-b", "-i", d + "seed.sql"], check=True, stdout=subprocess.DEVNULL)
    os.remove(d + "seed.sql")
    with open(d + "Quilvane.ini", "w") as f:
        f.write(f"[Quilvane]\r\nCNPJServidor={CNPJ}\r\nSincronizarPrecoFarmaciaPopular=1\r\n"
                f"ServidorFTP=127.0.0.1:{FTP_PORT}\r\nUsuarioFTP={FTP_USER}\r\nDominioWeb=localhost:{WEB_PORT}\r\n")
    with open(d + "tolmarc.ini", "w") as f:
        f.write(f"[Tolmarc]\r\nServidor=127.0.0.1\r\nCaminho={db}\r\n")
    shutil.copy(f"{BUILD}/quilvane", d)
    return d, db


def isql_script(path, db, body):
    with open(path, "wb") as f:
        f.write(f"SET NAMES WIN1252;\nCONNECT '127.0.0.1/3050:{db}' USER 'USUARIO' PASSWORD 'mirvex';\n".encode())
        f.write(body)


def run(count):
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    t0 = time.monotonic()
    head, head_db = site("matriz", CNPJ, False, count)
    branch, branch_db = site("filial", "98.765.432/0001-10", True, count)
    anchor_branch, anchor_db = site("filial-anchor", "98.765.432/0001-10", True, count)
    print(f"# {count} products: sites seeded in {time.monotonic() - t0:.0f} s", flush=True)
    step = f"{BUILD}/bench/chain/chain_step"
    rows = []

    # Head office.
    ours = timed([step, "export", head])
    isql_script(f"{WORK}/select.sql", head_db,
                f"SET HEADING OFF;\nOUTPUT {WORK}/isql-export.txt;\nSELECT {COLUMNS} FROM PRODUTOS;\nOUTPUT;\n".encode())
    anchor = timed(["isql-fb", "-q", "-b", "-i", f"{WORK}/select.sql"])
    rows.append(("export", ours, "isql-fb SELECT into a file", anchor))
    size_mb = os.path.getsize(f"{head}{DIGITS}.SQL") / 1e6

    ours = timed([step, "pack", head])
    anchor = timed(["zip", "-q", "-1", "-P", PASSWORD, f"{WORK}/anchor.zip", f"{DIGITS}.SQL"], cwd=head)
    rows.append(("pack", ours, "zip -1 -P", anchor))

    ours = timed([step, "upload", head])
    anchor = timed(["curl", "-s", "-T", f"{WORK}/anchor.zip",
                    f"ftp://{FTP_USER}:mirvex@127.0.0.1:{FTP_PORT}/quilvane/ANCHOR.ZIP"])
    rows.append(("upload", ours, "curl -T (FTP)", anchor))

    # Branch.
    ours = timed([step, "download", branch])
    anchor = timed(["curl", "-s", "-o", f"{WORK}/anchor-download.zip",
                    f"http://127.0.0.1:{WEB_PORT}/halvoraquin/quilvane/{DIGITS}.ZIP"])
    rows.append(("download", ours, "curl (HTTP)", anchor))

    ours = timed([step, "unpack", branch])
    os.makedirs(f"{WORK}/unzip")
    anchor = timed(["unzip", "-q", "-o", "-P", PASSWORD, f"{WORK}/anchor-download.zip", "-d", f"{WORK}/unzip"])
    rows.append(("unpack", ours, "unzip -P", anchor))

    ours = timed([step, "import", branch], repeat=1)
    body = bytearray()
    with open(f"{branch}{DIGITS}.SQL", "rb") as f:
        f.readline()
        for i, line in enumerate(f, 1):
            body += line.rstrip(b"\r\n") + b";\n"
            if i % 250 == 0:
                body += b"COMMIT;\n"
    body += b"COMMIT;\n"
    isql_script(f"{WORK}/import.sql", anchor_db, bytes(body))
    anchor = timed(["isql-fb", "-q", "-b", "-i", f"{WORK}/import.sql"], repeat=1)
    rows.append(("import", ours, "isql-fb -i, COMMIT every 250", anchor))

    # Whole cycles, on the same sites with their dates cleared.
    for d in (head, branch):
        with open(d + "Quilvane.ini", "r") as f:
            text = "".join(l for l in f if not l.startswith("DataUltimaSincronizacao"))
        with open(d + "Quilvane.ini", "w") as f:
            f.write(text)
        for leftover in (DIGITS + ".SQL", DIGITS + ".ZIP"):
            if os.path.exists(d + leftover):
                os.remove(d + leftover)
    head_cycle = timed([f"{head}quilvane", "-ONCE"], repeat=1)
    branch_cycle = timed([f"{branch}quilvane", "-ONCE"], repeat=1)

    print(f"\n{count} products, exchange file {size_mb:.1f} MB\n")
    print("| step | Quilvane s | peak MB | anchor | anchor s | anchor peak MB | ratio |")
    print("|---|---|---|---|---|---|---|")
    for name, (s, m), what, (a, am) in rows:
        print(f"| {name} | {s:.3f} | {m:.1f} | {what} | {a:.3f} | {am:.1f} | {s / a:.2f} |")
    print(f"| head-office cycle (-ONCE) | {head_cycle[0]:.3f} | {head_cycle[1]:.1f} | | | | |")
    print(f"| branch cycle (-ONCE) | {branch_cycle[0]:.3f} | {branch_cycle[1]:.1f} | | | | |", flush=True)
    for p in (head_db, branch_db, anchor_db):
        os.remove(p)
    for f in (f"{EXCHANGE}/{DIGITS}.ZIP", f"{EXCHANGE}/ANCHOR.ZIP"):
        if os.path.exists(f):
            os.remove(f)


for n in COUNTS:
    run(n)
