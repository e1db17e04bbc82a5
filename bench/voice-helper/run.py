#!/usr/bin/env python3
"""Speech helper benchmark: model load time and the time of `bench` (5 s of
audio) for the AVX2 and the SSE build, beside whisper.cpp called directly on the
same model and clip, with the real-time factor.

Build the programs first (a Release build without sanitizers gives the figures
worth quoting):

  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_GUI=OFF -DVANTLE_BUILD_UI=OFF
  cmake --build build-bench --target bench_voice_helper_programs
  bench/voice-helper/run.py --build build-bench

The model is the generated tiny-shaped one (random weights, real shapes) unless
--model names another file. Medians of --runs helper starts, with min and max.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

CLIP_MS = 5000.0


def cpu_has_avx2_set():
    try:
        flags = open("/proc/cpuinfo").read().split("flags", 1)[1].split("\n", 1)[0].split()
    except (OSError, IndexError):
        return False
    return all(f in flags for f in ("avx2", "fma", "f16c", "bmi2"))


def run_helper(binary, model, benches, threads):
    """One helper process: load, then `benches` bench commands. Returns
    (load answer ms, load wall ms, [bench answer ms])."""
    p = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, encoding="utf-8")

    def ask(cmd):
        t0 = time.monotonic()
        p.stdin.write(json.dumps(cmd) + "\n")
        p.stdin.flush()
        answer = json.loads(p.stdout.readline())
        wall = (time.monotonic() - t0) * 1000
        if not answer.get("ok"):
            raise RuntimeError(f"{binary}: {cmd} -> {answer}")
        return answer["ms"], wall

    load = {"cmd": "load", "model": model}
    if threads:
        load["threads"] = threads
    load_ms, load_wall = ask(load)
    bench_ms = [ask({"cmd": "bench", "seconds": 5})[0] for _ in range(benches)]
    p.stdin.close()
    p.wait(timeout=60)
    return load_ms, load_wall, bench_ms


def run_floor(binary, model, benches, threads):
    cmd = [binary, model, str(benches)] + ([str(threads)] if threads else [])
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    load = [float(l.split()[1]) for l in out.splitlines() if l.startswith("load_ms")]
    bench = [float(l.split()[1]) for l in out.splitlines() if l.startswith("bench_ms")]
    return load[0], bench


def spread(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


def fmt(s):
    return f"{s['median']:8.0f} ms  (min {s['min']:.0f}, max {s['max']:.0f}, n={s['n']})"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="build folder with bin/")
    ap.add_argument("--model", help="model file (default: generate the tiny-shaped test model)")
    ap.add_argument("--runs", type=int, default=5, help="helper starts per build")
    ap.add_argument("--benches", type=int, default=3, help="bench commands per start")
    ap.add_argument("--threads", type=int, help="recognition threads (default: the helper's own rule)")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()

    bindir = os.path.join(args.build, "bin")
    tmp = None
    model = args.model
    if model is None:
        tmp = tempfile.TemporaryDirectory()
        model = os.path.join(tmp.name, "tiny-random.bin")
        subprocess.run([os.path.join(bindir, "vantle_voice_make_model"), model], check=True)

    variants = ["avx2", "sse"] if cpu_has_avx2_set() else ["sse"]
    if "avx2" not in variants:
        print("this processor lacks AVX2/FMA/F16C/BMI2: only the SSE build is measured")
    results = {"model": os.path.basename(model), "cpus": os.cpu_count(), "clip_ms": CLIP_MS,
               "threads": args.threads, "load_average": os.getloadavg()[0]}
    print(f"load average {results['load_average']:.1f} on {results['cpus']} cpus, threads {args.threads or 'default'}")
    for v in variants:
        helper = os.path.join(bindir, f"vantle-voice-{v}")
        floor = os.path.join(bindir, f"voice_bench_floor_{v}")
        h_load, h_load_wall, h_first, h_repeat, f_load, f_first, f_repeat = [], [], [], [], [], [], []
        for _ in range(args.runs):
            lm, lw, bm = run_helper(helper, model, args.benches, args.threads)
            h_load.append(lm)
            h_load_wall.append(lw)
            h_first.append(bm[0])
            h_repeat.extend(bm[1:])
            fl, fb = run_floor(floor, model, args.benches, args.threads)
            f_load.append(fl)
            f_first.append(fb[0])
            f_repeat.extend(fb[1:])
        r = {
            "helper_load": spread(h_load),
            "helper_load_wall": spread(h_load_wall),
            "helper_bench_first": spread(h_first),
            "floor_load": spread(f_load),
            "floor_bench_first": spread(f_first),
        }
        if h_repeat:
            r["helper_bench_repeat"] = spread(h_repeat)
            r["floor_bench_repeat"] = spread(f_repeat)
        bench_all = h_first + h_repeat
        r["helper_rtf"] = statistics.median(bench_all) / CLIP_MS
        r["floor_rtf"] = statistics.median(f_first + f_repeat) / CLIP_MS
        results[v] = r

        print(f"\n== vantle-voice-{v}")
        print(f"load            helper {fmt(r['helper_load'])}")
        print(f"                floor  {fmt(r['floor_load'])}   ratio {r['helper_load']['median'] / r['floor_load']['median']:.2f}")
        print(f"bench 5 s first helper {fmt(r['helper_bench_first'])}")
        print(f"                floor  {fmt(r['floor_bench_first'])}   ratio {r['helper_bench_first']['median'] / r['floor_bench_first']['median']:.2f}")
        if h_repeat:
            print(f"bench 5 s again helper {fmt(r['helper_bench_repeat'])}")
            print(f"                floor  {fmt(r['floor_bench_repeat'])}   ratio {r['helper_bench_repeat']['median'] / r['floor_bench_repeat']['median']:.2f}")
        print(f"real-time factor helper {r['helper_rtf']:.3f}  floor {r['floor_rtf']:.3f}")

    if "avx2" in results and "sse" in results:
        a, s = results["avx2"], results["sse"]
        print(f"\nSSE / AVX2: load {s['helper_load']['median'] / a['helper_load']['median']:.2f}x, "
              f"bench {s['helper_rtf'] / a['helper_rtf']:.2f}x")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    if tmp:
        tmp.cleanup()


if __name__ == "__main__":
    sys.exit(main())
