# Songs with strong beats for bench/flashes/flash-margin, made here from a fixed
# seed: drums, bass and chords in pure Python, 44.1 kHz 16-bit WAV.
#
#   python3 bench/flashes/flash_songs.py STYLE plain|loud SECONDS FILE
#
# STYLE: techno (four on the floor, a breakdown, a snare roll), dnb (a
# breakbeat at 174 BPM over a sub-bass pulsing with the beat), wobble (a
# saw bass opening and closing two to eight times a beat), rock (a beat
# under square-wave power chords). plain peaks at 90 %; loud is driven
# into a soft clip, as records are mastered.
import math, random, struct, sys, wave

SR = 44100

def render(name, seconds, voices, seed, drive):
    random.seed(seed)
    n = int(seconds * SR)
    buf = [0.0] * n
    for v in voices:
        v(buf)
    peak = max(1e-9, max(abs(x) for x in buf))
    with wave.open(name, "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(SR)
        out = bytearray()
        for i, x in enumerate(buf):
            if drive:
                s = int(math.tanh(drive * x / peak) / math.tanh(drive) * 0.95 * 32767)
            else:
                s = int(x / peak * 0.9 * 32767)
            out += struct.pack("<hh", s, s)
        w.writeframes(bytes(out))

def kick(buf, t0, amp=1.0, dur=0.35):
    i0 = int(t0 * SR); ph = 0.0
    for k in range(int(dur * SR)):
        if i0 + k >= len(buf): break
        t = k / SR
        f = 50 + 110 * math.exp(-t * 30)
        ph += 2 * math.pi * f / SR
        buf[i0 + k] += amp * math.sin(ph) * math.exp(-t * 7)

def snare(buf, t0, amp=0.6, dur=0.2):
    i0 = int(t0 * SR)
    for k in range(int(dur * SR)):
        if i0 + k >= len(buf): break
        t = k / SR
        buf[i0 + k] += amp * (random.uniform(-1, 1) * 0.8 + 0.4 * math.sin(2 * math.pi * 190 * t)) * math.exp(-t * 18)

def hat(buf, t0, amp=0.15, dur=0.05):
    i0 = int(t0 * SR); prev = 0.0
    for k in range(int(dur * SR)):
        if i0 + k >= len(buf): break
        x = random.uniform(-1, 1); hp = x - prev; prev = x
        buf[i0 + k] += amp * hp * math.exp(-k / SR * 60)

def tone(buf, t0, dur, f, amp, shape="saw", lfo=0.0, decay=0.0):
    i0 = int(t0 * SR); ph = 0.0
    for k in range(int(dur * SR)):
        if i0 + k >= len(buf): break
        t = k / SR
        ph = (ph + f / SR) % 1.0
        x = (2 * ph - 1) if shape == "saw" else (1.0 if ph < 0.5 else -1.0) if shape == "sq" else math.sin(2 * math.pi * ph)
        g = amp
        if lfo: g *= 0.5 + 0.5 * math.cos(2 * math.pi * lfo * t)
        if decay: g *= math.exp(-t * decay)
        buf[i0 + k] += g * x

def techno(buf):
    bpm = 128; beat = 60 / bpm; secs = len(buf) / SR
    b = 0
    while b * beat < secs:
        t = b * beat; bar = b // 4
        section = (bar // 8) % 4  # 0 groove, 1 groove+bass, 2 breakdown, 3 build/roll
        if section != 2: kick(buf, t)
        hat(buf, t + beat / 2)
        if section in (1, 3): tone(buf, t + beat / 2, beat / 2, 55 * (1.5 if bar % 2 else 1), 0.35, "saw", decay=6)
        if section == 2: tone(buf, t, beat, 220 * (1.25 if bar % 2 else 1), 0.1, "sine")
        if section == 3:
            sub = 4 if (bar % 8) < 4 else 8
            for s in range(sub): snare(buf, t + s * beat / sub, 0.5)
        b += 1

def dnb(buf):
    bpm = 174; beat = 60 / bpm; secs = len(buf) / SR
    b = 0
    while b * beat < secs:
        t = b * beat; bar = b // 4; pos = b % 4
        if pos == 0 or (pos == 2 and bar % 2): kick(buf, t, 1.0, 0.25)
        if pos in (1, 3): snare(buf, t)
        for s in range(4): hat(buf, t + s * beat / 4, 0.08)
        if pos == 0: tone(buf, t, beat * 4, 41.2 if bar % 4 < 2 else 49, 0.5, "sine", lfo=(bpm / 60) * (2 if bar % 8 < 4 else 4))
        b += 1

def wobble(buf):
    bpm = 140; beat = 60 / bpm; secs = len(buf) / SR
    b = 0
    while b * beat < secs:
        t = b * beat; bar = b // 4; pos = b % 4
        if pos == 0: kick(buf, t)
        if pos == 2: snare(buf, t, 0.8)
        if pos == 0:
            rate = [2, 4, 8, 3][bar % 4] * bpm / 60 / 2
            tone(buf, t, beat * 4, 43.65, 0.6, "saw", lfo=rate)
        b += 1

def rock(buf):
    bpm = 100; beat = 60 / bpm; secs = len(buf) / SR
    b = 0
    while b * beat < secs:
        t = b * beat; bar = b // 4; pos = b % 4
        if pos in (0, 2) or (pos == 3 and bar % 2): kick(buf, t + (beat / 2 if pos == 3 else 0), 0.9)
        if pos in (1, 3): snare(buf, t, 0.7)
        for s in range(2): hat(buf, t + s * beat / 2, 0.12)
        root = [82.4, 110, 98, 73.4][bar % 4]
        for s in range(2 if bar % 8 < 6 else 4):
            tone(buf, t + s * beat / (2 if bar % 8 < 6 else 4), beat / 2, root, 0.25, "sq", decay=3)
            tone(buf, t + s * beat / (2 if bar % 8 < 6 else 4), beat / 2, root * 1.5, 0.15, "sq", decay=3)
        b += 1

songs = {"techno": techno, "dnb": dnb, "wobble": wobble, "rock": rock}
style, loudness, seconds, file = sys.argv[1:5]
render(file, float(seconds), [songs[style]], len(style) * 7919, 4.0 if loudness == "loud" else 0.0)
