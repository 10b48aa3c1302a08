"""The streaming transducer: an encoder that is causal apart from a lookahead inside one call, a
stateless decoder over the last few tokens and a joiner, and the encoder run call by call as
sherpa-onnx runs a streaming Zipformer. Needs PyTorch.

The encoder's context from one call to the next lives in the state tensors the library hands
back: each block's left context in its layer's cached_conv1, the front end's carried frames and
the running sum in embed_states, the encoder frames consumed so far in processed_lens.
"""

import math

import torch
from torch import nn
from torch.nn import functional

from .recipes import TOKENS

VOCAB = len(TOKENS)
# embed_states (N, 128, 3, 19) as a flat row: the front end's carried frames and the running sum.
EMBED_STATE_SHAPE = (128, 3, 19)
EMBED_STATE_SIZE = 128 * 3 * 19


def frames_per_call(settings):
    """Feature frames one encoder call sees (the T of the metadata)."""
    return settings.chunk + settings.lookahead


def chunk_out(settings):
    """Encoder frames one call produces."""
    return settings.chunk // settings.subsampling


def block_left(block):
    kernel, dilation, right = block
    return (kernel - 1) * dilation - right


def check_layout(settings):
    assert sum(b[2] for b in settings.blocks) * settings.subsampling == settings.lookahead
    assert all(block_left(b) >= 1 for b in settings.blocks)


def decoded_frames(settings, feature_frames):
    """Encoder frames the library decodes for an utterance of this many feature frames: a call
    runs while processed + T < frames ready, and each call consumes chunk frames."""
    calls = max(0, math.ceil((feature_frames - frames_per_call(settings)) / settings.chunk))
    return calls * chunk_out(settings)


class Block(nn.Module):
    def __init__(self, settings, kernel, dilation, right):
        super().__init__()
        width = settings.width
        self.left = (kernel - 1) * dilation - right
        self.right = right
        self.chunk_out = chunk_out(settings)
        self.depthwise = nn.Conv1d(width, width, kernel, dilation=dilation, groups=width)
        self.norm = nn.BatchNorm1d(width)
        self.pointwise = nn.Conv1d(width, width, 1)

    def branch(self, x):
        return self.pointwise(torch.relu(self.norm(self.depthwise(x))))

    def forward(self, x):
        """Whole sequences (N, width, frames): zeros before the start and after the end."""
        return x + self.branch(functional.pad(x, (self.left, self.right)))

    def step(self, x, state):
        """One call: x holds the frames available to this block (the chunk and what is left of the
        lookahead), state the `left` frames before them. Returns the frames it can compute (the
        lookahead shrinks by `right`) and the state for the next call."""
        joined = torch.cat([state, x], dim=2)
        frames = x.shape[2] - self.right
        out = x[:, :, :frames] + self.branch(joined)
        return out, joined[:, :, self.chunk_out:self.chunk_out + self.left]


class Encoder(nn.Module):
    def __init__(self, settings, global_mean, global_inv_std):
        super().__init__()
        self.settings = settings
        self.bins = settings.features.num_mel_bins
        planes = settings.planes
        self.register_buffer("global_mean", torch.as_tensor(global_mean, dtype=torch.float32))
        self.register_buffer("inv_std", torch.as_tensor(global_inv_std, dtype=torch.float32))
        # A 3x3 kernel over time t-1, t, t+1 of stride 2 sees a pair of frames and the one before
        # it, so an encoder frame sees its own four feature frames and three earlier.
        self.conv1 = nn.Conv2d(1, planes, 3, stride=2, padding=(0, 1))
        self.conv2 = nn.Conv2d(planes, planes, 3, stride=2, padding=(0, 1))
        self.project = nn.Linear(planes * self.bins // 4, settings.width)
        self.blocks = nn.ModuleList([Block(settings, *b) for b in settings.blocks])

    def normalise(self, x, sum_before, frames_before):
        """Each bin less its running mean (the mean of the frames so far, starting from the global
        mean weighted as prior_frames frames), times the global inverse deviation."""
        prior = self.settings.prior_frames
        running = sum_before.unsqueeze(1) + torch.cumsum(x, dim=1)
        count = frames_before.unsqueeze(1) + torch.arange(
            1, x.shape[1] + 1, dtype=torch.float32).unsqueeze(0)
        mean = (running + prior * self.global_mean) / (count + prior).unsqueeze(2)
        return (x - mean) * self.inv_std

    def front(self, planes):
        """(N, planes, frames, bins / 4) -> (N, width, frames)."""
        n, _, frames, _ = planes.shape
        flat = planes.permute(0, 2, 1, 3).reshape(n, frames, self.settings.planes * self.bins // 4)
        return torch.relu(self.project(flat)).transpose(1, 2)

    def forward(self, x):
        """Whole utterances (N, frames, bins), frames a multiple of 4 -> (N, frames / 4, width)."""
        n = x.shape[0]
        x = self.normalise(x, torch.zeros(n, self.bins), torch.zeros(n))
        h = torch.relu(self.conv1(functional.pad(x.unsqueeze(1), (0, 0, 1, 0))))
        h = torch.relu(self.conv2(functional.pad(h, (0, 0, 1, 0))))
        y = self.front(h)
        for block in self.blocks:
            y = block(y)
        return y.transpose(1, 2)

    def step(self, x, block_states, embed_states, processed_lens):
        """One call of the library: x (N, T, bins) -> (N, chunk_out, width) and the next
        states."""
        n, bins, planes, chunk = x.shape[0], self.bins, self.settings.planes, self.settings.chunk
        flat = embed_states.reshape(n, EMBED_STATE_SIZE)
        a = bins
        b = a + planes * bins // 2
        c = b + bins
        frame_before = flat[:, :a].reshape(n, 1, 1, bins)
        plane_before = flat[:, a:b].reshape(n, planes, 1, bins // 2)
        sum_before = flat[:, b:c]
        frames_before = (processed_lens * self.settings.subsampling).to(torch.float32)
        normalised = self.normalise(x, sum_before, frames_before)
        h1 = torch.relu(self.conv1(torch.cat([frame_before, normalised.unsqueeze(1)], dim=2)))
        h2 = torch.relu(self.conv2(torch.cat([plane_before, h1], dim=2)))
        y = self.front(h2)
        next_block_states = []
        for block, state in zip(self.blocks, block_states):
            y, state = block.step(y, state)
            next_block_states.append(state)
        next_flat = torch.cat([
            normalised[:, chunk - 1, :],
            h1[:, :, chunk // 2 - 1, :].reshape(n, planes * bins // 2),
            sum_before + x[:, :chunk, :].sum(dim=1),
            flat[:, c:]], dim=1)
        return (y.transpose(1, 2), next_block_states,
                next_flat.reshape(n, *EMBED_STATE_SHAPE), processed_lens + chunk_out(self.settings))


class Decoder(nn.Module):
    """The last `context` tokens (-1 before the start) -> (N, decoder_dim)."""

    def __init__(self, settings):
        super().__init__()
        self.embedding = nn.Embedding(VOCAB, settings.embed)
        self.mix = nn.Linear(settings.context * settings.embed, settings.decoder_dim)

    def forward(self, y):
        known = (y >= 0).to(torch.float32).unsqueeze(-1)
        e = self.embedding(torch.clamp(y, min=0)) * known
        return torch.relu(self.mix(e.flatten(-2)))


class Joiner(nn.Module):
    def __init__(self, settings):
        super().__init__()
        self.encoder_proj = nn.Linear(settings.width, settings.joiner_dim)
        self.decoder_proj = nn.Linear(settings.decoder_dim, settings.joiner_dim)
        self.output = nn.Linear(settings.joiner_dim, VOCAB)

    def forward(self, encoder_out, decoder_out):
        return self.output(torch.tanh(self.encoder_proj(encoder_out)
                                      + self.decoder_proj(decoder_out)))

    def lattice(self, encoder_out, decoder_out):
        """Logits for every encoder frame against every decoder position: (N, T, U + 1, vocab)."""
        return self.output(torch.tanh(self.encoder_proj(encoder_out).unsqueeze(2)
                                      + self.decoder_proj(decoder_out).unsqueeze(1)))


def initial_block_states(settings, n):
    return [torch.zeros(n, settings.width, block_left(b)) for b in settings.blocks]


def stream_encoder(encoder, x):
    """The encoder run call by call as the library runs it, on one utterance's features (frames,
    bins): the encoder frames it decodes, (decoded_frames, width)."""
    settings = encoder.settings
    states = initial_block_states(settings, 1)
    embed = torch.zeros(1, *EMBED_STATE_SHAPE)
    processed = torch.zeros(1, dtype=torch.int64)
    outs = []
    p, t = 0, frames_per_call(settings)
    while p + t < x.shape[0]:
        out, states, embed, processed = encoder.step(x[p:p + t].unsqueeze(0), states, embed,
                                                     processed)
        outs.append(out[0])
        p += settings.chunk
    return torch.cat(outs) if outs else torch.zeros(0, settings.width)


def start_context(settings):
    return [-1] * (settings.context - 1) + [0]


def greedy_decode(decoder, joiner, settings, encoder_frames):
    """Greedy search as the library does it: at most one token per encoder frame. Returns the
    tokens and the encoder frame of each."""
    context = start_context(settings)
    dec = decoder(torch.tensor([context]))
    tokens, frames = [], []
    for t in range(encoder_frames.shape[0]):
        token = int(joiner(encoder_frames[t:t + 1], dec).argmax(dim=-1))
        if token != 0:
            tokens.append(token)
            frames.append(t)
            context = context[1:] + [token]
            dec = decoder(torch.tensor([context]))
    return tokens, frames


def decoder_contexts(settings, targets):
    """(N, U) targets -> (N, U + 1, context): the decoder's input before each output position."""
    n = targets.shape[0]
    start = torch.tensor(start_context(settings)).expand(n, settings.context)
    history = torch.cat([start, targets], dim=1)
    return history.unfold(1, settings.context, 1)
