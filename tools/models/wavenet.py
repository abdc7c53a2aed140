"""WaveNet amp model: the file format, a PyTorch model for training, an
exporter and a plain numpy forward pass that reads the exported file.

The network (per layer array, channels C, kernel K, dilations d_j):
    r_0 = R x                                   (rechannel, no bias)
    a   = 0 (first array) or previous head out  (head accumulator)
    z   = sum_k W_k r_j[t - d_j (K-1-k)] + b + M c[t]   (tap 0 oldest)
    u   = tanh(z);  a += u;  r_{j+1} = r_j + L u + b_L
    head = H a (+ h)
The next array's input is the previous array's last residual stream r,
the condition c is always the raw input. Output = s * head of the last
array, s being the last number of the weights.

Weight order: per array rechannel; per layer conv (out, in, tap), conv
bias, mixin, 1x1, 1x1 bias; head (+ head bias); finally s.
"""

import json

import numpy as np

DILATIONS = [1, 2, 4, 8, 16, 32, 64, 128, 256, 512]

CONFIG = {
    "layers": [
        {
            "input_size": 1,
            "condition_size": 1,
            "head_size": 8,
            "channels": 16,
            "kernel_size": 3,
            "dilations": list(DILATIONS),
            "activation": "Tanh",
            "gated": False,
            "head_bias": False,
        },
        {
            "input_size": 16,
            "condition_size": 1,
            "head_size": 1,
            "channels": 8,
            "kernel_size": 3,
            "dilations": list(DILATIONS),
            "activation": "Tanh",
            "gated": False,
            "head_bias": True,
        },
    ],
    "head": None,
    "head_scale": 0.02,
}

WEIGHT_COUNT = 13802
HEAD_SCALE = 0.02


def receptive_field(config=CONFIG):
    return 1 + sum((a["kernel_size"] - 1) * d for a in config["layers"] for d in a["dilations"])


def weight_count(config=CONFIG):
    n = 0
    for a in config["layers"]:
        c, k, ci, cc, hs = a["channels"], a["kernel_size"], a["input_size"], a["condition_size"], a["head_size"]
        n += c * ci
        n += len(a["dilations"]) * (c * c * k + c + c * cc + c * c + c)
        n += hs * c + (hs if a["head_bias"] else 0)
    return n + 1


# ---------------------------------------------------------------------------
# numpy reference forward pass (reads only the exported JSON document)

def unpack(document):
    """Split the flat weight list of a document into per-array dicts."""
    w = np.asarray(document["weights"], dtype=np.float64)
    pos = 0

    def take(n, shape):
        nonlocal pos
        out = w[pos:pos + n].reshape(shape)
        pos += n
        return out

    arrays = []
    for a in document["config"]["layers"]:
        c, k, ci, cc, hs = a["channels"], a["kernel_size"], a["input_size"], a["condition_size"], a["head_size"]
        arr = {"rechannel": take(c * ci, (c, ci)), "layers": [], "dilations": a["dilations"], "k": k}
        for _ in a["dilations"]:
            arr["layers"].append({
                "conv": take(c * c * k, (c, c, k)),
                "conv_bias": take(c, (c,)),
                "mixin": take(c * cc, (c, cc)),
                "one": take(c * c, (c, c)),
                "one_bias": take(c, (c,)),
            })
        arr["head"] = take(hs * c, (hs, c))
        arr["head_bias"] = take(hs, (hs,)) if a["head_bias"] else np.zeros(hs)
        arrays.append(arr)
    scale = take(1, (1,))[0]
    if pos != len(w):
        raise ValueError(f"weight count {len(w)} does not match the config ({pos})")
    return arrays, scale


def numpy_forward(document, x):
    """Run the model on x (1-D), with infinite silence before x[0]."""
    arrays, scale = unpack(document)
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    rf = receptive_field(document["config"])
    pad = rf - 1
    cond = np.concatenate([np.zeros(pad), x])[None, :]      # (1, pad + n)
    layer_in = cond
    head = None
    for arr in arrays:
        r = arr["rechannel"] @ layer_in
        acc = np.zeros_like(r) if head is None else head.copy()
        for d, lay in zip(arr["dilations"], arr["layers"]):
            k = arr["k"]
            z = np.zeros_like(r)
            for tap in range(k):
                shift = d * (k - 1 - tap)
                shifted = np.zeros_like(r)
                if shift:
                    shifted[:, shift:] = r[:, :-shift]
                else:
                    shifted[:] = r
                z += lay["conv"][:, :, tap] @ shifted
            z += lay["conv_bias"][:, None] + lay["mixin"] @ cond
            # Zero-filled history before index 0 is wrong (biases make the
            # silent state non-zero), but it only reaches outputs earlier
            # than rf - 1 samples: the returned part has seen nothing but
            # real silent input, i.e. the settled state.
            u = np.tanh(z)
            acc = acc + u
            r = r + lay["one"] @ u + lay["one_bias"][:, None]
        head = arr["head"] @ acc + arr["head_bias"][:, None]
        layer_in = r
    return scale * head[0, pad:]




# ---------------------------------------------------------------------------
# export

def _long_repr(v):
    return repr(float(np.float32(v)))


def _short_repr(v):
    s = np.format_float_positional(np.float32(v), unique=True, trim="-")
    if "." not in s and "e" not in s:
        s = s  # integers are valid JSON numbers
    return s


def document_text(weights, target_bytes=None):
    """JSON text of a model in the committed layout (indent 4, one weight a
    line). With target_bytes the text is made exactly that long: numbers are
    shortened (still exact float32 values) if it is too long, and trailing
    whitespace fills the rest."""
    weights = np.asarray(weights, dtype=np.float32)
    if len(weights) != weight_count(CONFIG):
        raise ValueError(f"{len(weights)} weights, config needs {weight_count(CONFIG)}")
    if not np.all(np.isfinite(weights)):
        raise ValueError("non-finite weight")
    head = json.dumps({"version": "0.5.0", "architecture": "WaveNet", "config": CONFIG}, indent=4)
    head = head[:-2] + ',\n    "weights": [\n'
    tail = "\n    ]\n}\n"
    reps = [_long_repr(v) for v in weights]

    def assemble():
        return head + ",\n".join("        " + r for r in reps) + tail

    text = assemble()
    if target_bytes is not None:
        over = len(text.encode()) - target_bytes
        i = len(reps) - 1
        while over > 0 and i >= 0:
            short = _short_repr(weights[i])
            saved = len(reps[i]) - len(short)
            if saved > 0:
                reps[i] = short
                over -= saved
            i -= 1
        text = assemble()
        missing = target_bytes - len(text.encode())
        if missing < 0:
            raise ValueError("cannot fit the target size")
        if missing > 0:
            text = text[:-1] + " " * (missing) + "\n"
    return text


def check_document(doc):
    assert list(doc.keys()) == ["version", "architecture", "config", "weights"], list(doc.keys())
    assert doc["version"] == "0.5.0"
    assert doc["architecture"] == "WaveNet"
    assert doc["config"] == CONFIG
    assert len(doc["weights"]) == WEIGHT_COUNT


def write_model(path, weights, target_bytes=None):
    text = document_text(weights, target_bytes)
    doc = json.loads(text)
    check_document(doc)
    back = np.asarray(doc["weights"], dtype=np.float32)
    assert np.array_equal(back, np.asarray(weights, dtype=np.float32)), "weights do not round-trip"
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return doc


def load_model(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# ---------------------------------------------------------------------------
# PyTorch model (imported lazily so the numpy parts work without torch)

def make_torch_model():
    import torch
    import torch.nn as nn

    class LayerArray(nn.Module):
        def __init__(self, a):
            super().__init__()
            c, k = a["channels"], a["kernel_size"]
            self.k = k
            self.dilations = list(a["dilations"])
            self.rechannel = nn.Conv1d(a["input_size"], c, 1, bias=False)
            self.convs = nn.ModuleList(nn.Conv1d(c, c, k, dilation=d, bias=True) for d in self.dilations)
            self.mixins = nn.ModuleList(nn.Conv1d(a["condition_size"], c, 1, bias=False) for _ in self.dilations)
            self.ones = nn.ModuleList(nn.Conv1d(c, c, 1, bias=True) for _ in self.dilations)
            self.head = nn.Conv1d(c, a["head_size"], 1, bias=a["head_bias"])

        def forward(self, x, cond, head_in):
            # Valid (unpadded) convolutions: every layer drops its (K-1)*d
            # oldest samples, the streams are aligned on their newest ends.
            r = self.rechannel(x)
            acc = None
            for d, conv, mix, one in zip(self.dilations, self.convs, self.mixins, self.ones):
                z = conv(r)
                n = z.shape[-1]
                z = z + mix(cond[..., -n:])
                u = torch.tanh(z)
                if acc is None:
                    acc = u if head_in is None else head_in[..., -n:] + u
                else:
                    acc = acc[..., -n:] + u
                r = r[..., -n:] + one(u)
            return r, self.head(acc)

    class WaveNet(nn.Module):
        def __init__(self, config=CONFIG):
            super().__init__()
            self.config = config
            self.arrays = nn.ModuleList(LayerArray(a) for a in config["layers"])
            self.register_buffer("scale", torch.tensor(HEAD_SCALE))
            self.rf = receptive_field(config)

        def forward(self, x):
            """x: (B, T) -> (B, T - rf + 1)."""
            x = x[:, None, :]
            cond = x
            layer_in, head = x, None
            for arr in self.arrays:
                layer_in, head = arr(layer_in, cond, head)
            return self.scale * head[:, 0, :]

        def flat_weights(self):
            out = []
            for arr in self.arrays:
                out.append(arr.rechannel.weight.detach().reshape(-1))
                for conv, mix, one in zip(arr.convs, arr.mixins, arr.ones):
                    out += [conv.weight.detach().reshape(-1), conv.bias.detach().reshape(-1),
                            mix.weight.detach().reshape(-1), one.weight.detach().reshape(-1),
                            one.bias.detach().reshape(-1)]
                out.append(arr.head.weight.detach().reshape(-1))
                if arr.head.bias is not None:
                    out.append(arr.head.bias.detach().reshape(-1))
            out.append(self.scale.detach().reshape(-1))
            return torch.cat(out).cpu().numpy().astype(np.float32)

        def load_flat(self, w):
            w = torch.as_tensor(np.asarray(w, dtype=np.float32))
            pos = 0

            def put(p):
                nonlocal pos
                n = p.numel()
                p.data.copy_(w[pos:pos + n].reshape(p.shape))
                pos += n

            for arr in self.arrays:
                put(arr.rechannel.weight)
                for conv, mix, one in zip(arr.convs, arr.mixins, arr.ones):
                    put(conv.weight); put(conv.bias); put(mix.weight); put(one.weight); put(one.bias)
                put(arr.head.weight)
                if arr.head.bias is not None:
                    put(arr.head.bias)
            self.scale.copy_(w[pos]); pos += 1
            assert pos == len(w)

        def run(self, x):
            """Whole-signal inference with a settled silent past, float64."""
            import torch as T
            xx = np.concatenate([np.zeros(self.rf - 1), np.asarray(x, dtype=np.float64)])
            with T.no_grad():
                m64 = self.double()
                y = m64(T.from_numpy(xx)[None, :])[0].numpy()
                self.float()
            return y

    return WaveNet()
