#!/usr/bin/env python3
"""crafted_files_app_bench.py QUENLO FOLDER [CASE...]

The real executable with crafted files, seen from outside: peak resident
memory (the kernel's maxrss of the process) and the time until the process
falls idle (no CPU for 2 s), for

  one      one crafted ZIP (an OBJ of 150,000,001 bare "v" lines beside
           stored padding that keeps it under the expansion-ratio guard)
  four     four copies of it opened at once
  four3mf  four 3MF packages of 150,000,000 "<vertex/>" elements no
           triangle uses (stored padding keeps them under the ratio guard)
  welcome1 the welcome window with the four crafted files as recent files,
           first start
  welcome2 the same, second start
  honest   four 3MF packages of about 1.76 M real triangles each, opened
           at once

The files are made once in FOLDER (about 100 MB). Every run gets its own
runtime and config folders; the welcome runs share one config folder whose
recent list names the four crafted files. Run it under a display
(xvfb-run -a -s "-screen 0 1920x1080x24") with a Release build.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

CHUNK = 1 << 22


def crafted_zip(path, lines=150_000_001):
    if os.path.exists(path):
        return
    with zipfile.ZipFile(path + ".part", "w") as z:
        rng = random.Random(7)
        z.writestr("padding.bin", bytes(rng.getrandbits(8) for _ in range(3_400_000)),
                   compress_type=zipfile.ZIP_STORED)
        info = zipfile.ZipInfo("points.obj")
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as out:
            block = b"v\n" * (CHUNK // 2)
            left = lines
            while left > 0:
                n = min(left, CHUNK // 2)
                out.write(block if n == CHUNK // 2 else b"v\n" * n)
                left -= n
    os.rename(path + ".part", path)


MODEL_HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
              b'<model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">'
              b"<resources>")
TETRA = (b'<object id="9"><mesh><vertices><vertex x="0" y="0" z="0"/><vertex x="1" y="0" z="0"/>'
         b'<vertex x="0" y="1" z="0"/><vertex x="0" y="0" z="1"/></vertices><triangles>'
         b'<triangle v1="0" v2="2" v3="1"/><triangle v1="0" v2="1" v3="3"/>'
         b'<triangle v1="0" v2="3" v3="2"/><triangle v1="1" v2="2" v3="3"/></triangles></mesh></object>')
CONTENT_TYPES = (b'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                 b'package/2006/content-types"><Default Extension="rels" ContentType="application/'
                 b'vnd.openxmlformats-package.relationships+xml"/><Default Extension="model" '
                 b'ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>')
RELS = (b'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
        b'package/2006/relationships"><Relationship Target="/3D/3dmodel.model" Id="rel0" '
        b'Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>')


def package(path, write_model, padding=0):
    if os.path.exists(path):
        return
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", RELS)
        if padding:
            # Stored first: the inflated bytes never pass 100 times what was read.
            rng = random.Random(7)
            z.writestr("Metadata/padding.bin", bytes(rng.getrandbits(8) for _ in range(padding)),
                       compress_type=zipfile.ZIP_STORED)
        info = zipfile.ZipInfo("3D/3dmodel.model")
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as out:
            write_model(out)
    os.rename(path + ".part", path)


def unused_vertices(out, count=150_000_000):
    out.write(MODEL_HEAD + b'<object id="2"><mesh><vertices>')
    block = b"<vertex/>" * (CHUNK // 9)
    left = count
    while left > 0:
        n = min(left, CHUNK // 9)
        out.write(block if n == CHUNK // 9 else b"<vertex/>" * n)
        left -= n
    out.write(b"</vertices></mesh></object>" + TETRA + b'</resources><build><item objectid="9"/></build></model>')


def height_field(out, side=938):
    # (side - 1)^2 * 2 = 1.76 M triangles of a wavy sheet, closed by nothing.
    out.write(MODEL_HEAD + b'<object id="1"><mesh><vertices>')
    rows = []
    for j in range(side):
        row = []
        for i in range(side):
            z = ((i * 7 + j * 13) % 50) / 10.0
            row.append(b'<vertex x="%d" y="%d" z="%.1f"/>' % (i, j, z))
        out.write(b"".join(row))
    out.write(b"</vertices><triangles>")
    for j in range(side - 1):
        parts = []
        for i in range(side - 1):
            a = j * side + i
            b, c, d = a + 1, a + side, a + side + 1
            parts.append(b'<triangle v1="%d" v2="%d" v3="%d"/><triangle v1="%d" v2="%d" v3="%d"/>' % (a, b, d, a, d, c))
        out.write(b"".join(parts))
    out.write(b'</triangles></mesh></object></resources><build><item objectid="1"/></build></model>')


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return None


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def run(quenlo, files, config, idle=2.0):
    """Starts quenlo on `files` under /usr/bin/time; returns (peak MB, seconds to idle)."""
    runtime = tempfile.mkdtemp(prefix="quenlo-run-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config)
    report = tempfile.mktemp(prefix="quenlo-time-")
    start = time.monotonic()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, quenlo] + files, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    kids = children(p.pid)
    pid = kids[0] if kids else p.pid
    last, last_change = cpu_ticks(pid), time.monotonic()
    while True:
        time.sleep(0.2)
        now = cpu_ticks(pid)
        if now is None:
            break
        if now != last:
            last, last_change = now, time.monotonic()
        elif time.monotonic() - last_change >= idle and time.monotonic() - start > 1.5:
            break
    elapsed = last_change - start
    os.kill(pid, signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.kill(pid, signal.SIGKILL)
        p.wait()
    with open(report) as f:
        kb = int([l for l in f.read().split() if l.isdigit()][-1])
    os.unlink(report)
    shutil.rmtree(runtime, ignore_errors=True)
    return kb / 1024.0, elapsed


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    quenlo, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    cases = sys.argv[3:] or ["one", "four", "four3mf", "welcome1", "welcome2", "honest"]
    os.makedirs(folder, exist_ok=True)
    zips = []
    for k in range(4):
        path = os.path.join(folder, f"crafted{k}.zip")
        if k == 0:
            crafted_zip(path)
        elif not os.path.exists(path):
            shutil.copyfile(zips[0], path)
        zips.append(path)
    packages = []
    if "four3mf" in cases:
        for k in range(4):
            path = os.path.join(folder, f"unused{k}.3mf")
            if k == 0:
                package(path, unused_vertices, padding=15_000_000)
            elif not os.path.exists(path):
                shutil.copyfile(packages[0], path)
            packages.append(path)
    honest = []
    if "honest" in cases:
        for k in range(4):
            path = os.path.join(folder, f"honest{k}.3mf")
            if k == 0:
                package(path, height_field)
            elif not os.path.exists(path):
                shutil.copyfile(honest[0], path)
            honest.append(path)

    welcome_config = tempfile.mkdtemp(prefix="quenlo-welcome-")
    print(f"nproc {os.cpu_count()}, load {os.getloadavg()[0]:.1f}")
    for case in cases:
        if case in ("one", "four", "four3mf", "honest"):
            files = {"one": zips[:1], "four": zips, "four3mf": packages, "honest": honest}[case]
            config = tempfile.mkdtemp(prefix="quenlo-config-")
            peak, seconds = run(quenlo, files, config)
            shutil.rmtree(config, ignore_errors=True)
        else:
            if case == "welcome1":
                # The four crafted files become recent files by being opened.
                run(quenlo, zips, welcome_config)
            peak, seconds = run(quenlo, [], welcome_config)
        print(f"{case:9s} peak {peak:8.0f} MB  busy {seconds:6.1f} s  (load {os.getloadavg()[0]:.1f})", flush=True)
    shutil.rmtree(welcome_config, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
