#!/usr/bin/python3
"""Train one WaveNet to imitate one reference amplifier and export it.

    /usr/bin/python3 tools/models/train.py heavy --minutes 60 --threads 3

Writes resources/models/<file>.nam whenever the held-out error improves
(so an interrupted run still leaves a valid model) and a metrics file
tools/models/results-<model>.json.
"""

import argparse
import json
import math
import os

# numpy's BLAS would otherwise take every core; the machine is shared
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import amps  # noqa: E402
import corpus  # noqa: E402
import wavenet  # noqa: E402

MODELS = {
    # file name, exact byte size of the committed text
    "heavy": ("6505_red_mxr.nam", 407423),
    "clean": ("jcm2000_clean.nam", 408345),
}
TRAIN_SEED = 1
HELDOUT_SEED = 2
TRAIN_SECONDS = 240
HELDOUT_SECONDS = 24
GAP = 2400  # silence between phrases (50 ms)


def model_path(name):
    return os.path.join(ROOT, "resources", "models", MODELS[name][0])


def join(phrases):
    parts = []
    for p in phrases:
        parts.append(p)
        parts.append(np.zeros(GAP))
    return np.concatenate(parts)


def training_input(name, rng, phrases):
    """Each phrase twice, at levels spread over what the drive control and
    the channel's front end deliver, plus louder and softer material."""
    out = []
    for _, p in phrases:
        if name == "heavy":
            for _ in range(2):
                level = rng.uniform(-38.0, 12.0)
                out.append(p * 10 ** ((level - corpus.PHRASE_PEAK_DB) / 20))
        else:
            learner_error = rng.uniform(-4.0, 4.0)
            drive = rng.uniform(-12.0, 12.0)
            out.append(corpus.clean_front(p * 10 ** (learner_error / 20), drive))
            level = rng.uniform(-36.0, 12.0)
            out.append(p * 10 ** ((level - corpus.PHRASE_PEAK_DB) / 20))
    order = rng.permutation(len(out))
    return join([out[i] for i in order])


def heldout_sets(name):
    phrases = corpus.make_corpus(HELDOUT_SEED, HELDOUT_SECONDS)
    x = join([p for _, p in phrases])
    sets = {}
    for setting in (-1, 0, 1):
        xi = corpus.front(name, x, corpus.drive_db(name, setting))
        sets[setting] = (xi, amps.AMPS[name](xi))
    return sets


def esr(y, t):
    return float(np.sum((y - t) ** 2) / np.sum(t ** 2))


def peak_db(v):
    return float(20 * np.log10(np.max(np.abs(v)) + 1e-12))


def evaluate_document(doc, sets):
    res = {}
    for setting, (xi, t) in sets.items():
        y = wavenet.numpy_forward(doc, xi)
        res[str(setting)] = {"esr": esr(y, t), "in_peak_db": peak_db(xi),
                             "out_peak_db": peak_db(y), "ref_peak_db": peak_db(t)}
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model", choices=sorted(MODELS))
    ap.add_argument("--minutes", type=float, default=45.0)
    ap.add_argument("--schedule-minutes", type=float,
                    help="length of the learning-rate schedule (default: --minutes); a longer schedule "
                         "than budget stops the run early on a still high learning rate")
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--segment", type=int, default=8192)
    ap.add_argument("--eval-every", type=float, default=240.0, help="seconds")
    ap.add_argument("--init", help="start from this .nam file")
    args = ap.parse_args()

    import torch
    torch.set_num_threads(min(args.threads, 3))
    torch.manual_seed(7 if args.model == "heavy" else 8)
    rng = np.random.default_rng(11 if args.model == "heavy" else 12)

    t0 = time.time()
    phrases = corpus.make_corpus(TRAIN_SEED, TRAIN_SECONDS)
    x = training_input(args.model, rng, phrases)
    y = amps.AMPS[args.model](x)
    sets = heldout_sets(args.model)
    print(f"data: {len(x) / corpus.FS:.0f} s training, {len(sets[0][0]) / corpus.FS:.0f} s held-out, "
          f"prepared in {time.time() - t0:.0f} s", flush=True)

    model = wavenet.make_torch_model()
    if args.init:
        model.load_flat(wavenet.load_model(args.init)["weights"])
    rf = model.rf
    X = torch.tensor(x, dtype=torch.float32)
    Y = torch.tensor(y, dtype=torch.float32)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    seg = args.segment
    floor = seg * 10 ** (-50 / 10)  # -50 dBFS RMS: keeps near-silent segments from dominating

    # held-out subset for quick checks while training (torch, float32)
    quick = {s: (torch.tensor(np.concatenate([np.zeros(rf - 1), xi]), dtype=torch.float32)[None], t)
             for s, (xi, t) in sets.items()}

    def quick_eval():
        with torch.no_grad():
            return {s: esr(model(xq)[0].double().numpy(), t) for s, (xq, t) in quick.items()}

    budget = args.minutes * 60
    schedule = (args.schedule_minutes or args.minutes) * 60
    best = math.inf
    best_w = None
    if args.init:
        # a continued run only replaces the file when it beats its starting point
        best = float(np.mean(list(quick_eval().values())))
        print(f"starting point: mean held-out ESR {best:.4f}", flush=True)
    start = time.time()
    step = 0
    last_eval = start
    history = []
    while True:
        elapsed = time.time() - start
        if elapsed > budget:
            break
        frac = min(1.0, elapsed / schedule)
        warm = min(1.0, (step + 1) / 200)
        lr = args.lr * warm * (0.01 + 0.99 * 0.5 * (1 + math.cos(math.pi * frac)))
        for g in opt.param_groups:
            g["lr"] = lr
        idx = rng.integers(0, len(x) - seg - rf, args.batch)
        xb = torch.stack([X[i:i + seg + rf - 1] for i in idx])
        yb = torch.stack([Y[i + rf - 1:i + seg + rf - 1] for i in idx])
        out = model(xb)
        loss = (((out - yb) ** 2).sum(1) / ((yb ** 2).sum(1) + floor)).mean()
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        step += 1
        if time.time() - last_eval > args.eval_every or time.time() - start > budget:
            last_eval = time.time()
            q = quick_eval()
            score = float(np.mean(list(q.values())))
            history.append({"t": round(time.time() - start), "step": step, "lr": lr,
                            "esr": {str(k): v for k, v in q.items()}})
            mark = ""
            if score < best and all(np.isfinite(list(q.values()))):
                best = score
                best_w = model.flat_weights()
                wavenet.write_model(model_path(args.model), best_w, MODELS[args.model][1])
                mark = " *saved"
            print(f"{time.time() - start:6.0f}s step {step} lr {lr:.2e} loss {loss.item():.4f} "
                  f"held-out ESR " + " ".join(f"{k:+d}:{v:.4f}" for k, v in q.items()) + mark, flush=True)

    q = quick_eval()
    if float(np.mean(list(q.values()))) < best:
        best_w = model.flat_weights()
        wavenet.write_model(model_path(args.model), best_w, MODELS[args.model][1])
    doc = wavenet.load_model(model_path(args.model))
    final = evaluate_document(doc, sets)
    result = {"model": args.model, "file": MODELS[args.model][0], "steps": step,
              "train_minutes": args.minutes, "heldout": final, "history": history}
    with open(os.path.join(HERE, f"results-{args.model}.json"), "w") as f:
        json.dump(result, f, indent=2)
    print(json.dumps(final, indent=2))


if __name__ == "__main__":
    main()
