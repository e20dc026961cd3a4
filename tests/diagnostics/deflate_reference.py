#!/usr/bin/env python3
"""Independent, plain implementation of the project's deflate compressor (greedy LZ77 over
hash chains, dynamic Huffman blocks, length limiting by halving counts). It produced the
expected sizes and CRC-32 values in deflate_test.cpp; run it to print them again. Every
stream it makes is checked with zlib on the way."""
import heapq
import zlib

LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
            131, 163, 195, 227, 258]
LEN_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13]
CL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


def length_code(n):
    if n == 258:
        return 28
    return max(i for i in range(28) if LEN_BASE[i] <= n)


def dist_code(d):
    return max(i for i in range(30) if DIST_BASE[i] <= d)


def limit_lengths(counts, max_len):
    w = list(counts)
    n = len(w)
    used = [i for i in range(n) if w[i]]
    if not used:
        return [0] * n
    if len(used) == 1:
        out = [0] * n
        out[used[0]] = 1
        return out
    while True:
        heap = [(w[i], i) for i in range(n) if w[i]]
        heapq.heapify(heap)
        parent = {}
        nxt = n
        while len(heap) > 1:
            a = heapq.heappop(heap)
            b = heapq.heappop(heap)
            parent[a[1]] = nxt
            parent[b[1]] = nxt
            heapq.heappush(heap, (a[0] + b[0], nxt))
            nxt += 1
        lengths = [0] * n
        for i in range(n):
            if w[i]:
                d, node = 0, i
                while node in parent:
                    node = parent[node]
                    d += 1
                lengths[i] = d
        if max(lengths) <= max_len:
            return lengths
        w = [(x + 1) // 2 if x else 0 for x in w]


def canonical(lengths):
    count = [0] * 16
    for l in lengths:
        if l:
            count[l] += 1
    nxt = [0] * 16
    code = 0
    for bits in range(1, 16):
        code = (code + count[bits - 1]) << 1
        nxt[bits] = code
    out = []
    for l in lengths:
        if not l:
            out.append(0)
            continue
        c = nxt[l]
        nxt[l] += 1
        out.append(int(format(c, '0%db' % l)[::-1], 2))
    return out


def ensure_two(counts):
    used = sum(1 for c in counts if c)
    for i in range(len(counts)):
        if used >= 2:
            break
        if counts[i] == 0:
            counts[i] = 1
            used += 1


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, v, n):
        self.acc |= v << self.n
        self.n += n
        while self.n >= 8:
            self.out.append(self.acc & 255)
            self.acc >>= 8
            self.n -= 8

    def flush(self):
        if self.n:
            self.out.append(self.acc & 255)
            self.acc = 0
            self.n = 0


def write_block(bits, syms, final):
    lc = [0] * 286
    dc = [0] * 30
    for s in syms:
        if isinstance(s, tuple):
            lc[257 + length_code(s[0])] += 1
            dc[dist_code(s[1])] += 1
        else:
            lc[s] += 1
    lc[256] = 1
    ensure_two(lc)
    ensure_two(dc)
    ll = limit_lengths(lc, 15)
    dl = limit_lengths(dc, 15)
    lcode = canonical(ll)
    dcode = canonical(dl)
    hlit = max(257, max(i for i in range(286) if ll[i]) + 1)
    hdist = max(1, max(i for i in range(30) if dl[i]) + 1)
    seq = ll[:hlit] + dl[:hdist]
    runs = []
    i = 0
    while i < len(seq):
        v = seq[i]
        j = i
        while j < len(seq) and seq[j] == v:
            j += 1
        n = j - i
        i = j
        if v == 0:
            while n >= 11:
                r = min(n, 138)
                runs.append((18, r - 11))
                n -= r
            if 3 <= n <= 10:
                runs.append((17, n - 3))
                n = 0
            runs += [(0, 0)] * n
        else:
            runs.append((v, 0))
            left = n - 1
            while left > 2:
                r = min(left, 6)
                runs.append((16, r - 3))
                left -= r
            runs += [(v, 0)] * left
    cc = [0] * 19
    for c, _ in runs:
        cc[c] += 1
    ensure_two(cc)
    cl = limit_lengths(cc, 7)
    ccode = canonical(cl)
    hclen = 19
    while hclen > 4 and cl[CL_ORDER[hclen - 1]] == 0:
        hclen -= 1
    bits.put(1 if final else 0, 1)
    bits.put(2, 2)
    bits.put(hlit - 257, 5)
    bits.put(hdist - 1, 5)
    bits.put(hclen - 4, 4)
    for k in range(hclen):
        bits.put(cl[CL_ORDER[k]], 3)
    for c, e in runs:
        bits.put(ccode[c], cl[c])
        if c == 16:
            bits.put(e, 2)
        elif c == 17:
            bits.put(e, 3)
        elif c == 18:
            bits.put(e, 7)
    for s in syms:
        if isinstance(s, tuple):
            ln, d = s
            k = length_code(ln)
            bits.put(lcode[257 + k], ll[257 + k])
            bits.put(ln - LEN_BASE[k], LEN_EXTRA[k])
            k = dist_code(d)
            bits.put(dcode[k], dl[k])
            bits.put(d - DIST_BASE[k], DIST_EXTRA[k])
        else:
            bits.put(lcode[s], ll[s])
    bits.put(lcode[256], ll[256])


def hash3(data, p):
    v = data[p] | data[p + 1] << 8 | data[p + 2] << 16
    return ((v * 2654435761) & 0xFFFFFFFF) >> 17


def deflate(data):
    n = len(data)
    head = [-1] * 32768
    chain = [-1] * 32768
    bits = Bits()
    syms = []

    def link(q):
        h = hash3(data, q)
        chain[q % 32768] = head[h]
        head[h] = q

    p = 0
    while p < n:
        if p + 3 > n:
            syms.append(data[p])
            p += 1
        else:
            m = min(258, n - p)
            best, dist = 0, 0
            c = head[hash3(data, p)]
            tries = 0
            while c != -1 and p - c <= 32768 and tries < 64:
                tries += 1
                if data[c + best] == data[p + best]:
                    k = 0
                    while k < m and data[c + k] == data[p + k]:
                        k += 1
                    if k > best:
                        best, dist = k, p - c
                        if k == m:
                            break
                c = chain[c % 32768]
            if best >= 3:
                syms.append((best, dist))
                for q in range(p, p + best):
                    if q + 3 <= n:
                        link(q)
                p += best
            else:
                syms.append(data[p])
                link(p)
                p += 1
        if len(syms) == 65536 and p < n:
            write_block(bits, syms, False)
            syms = []
    write_block(bits, syms, True)
    bits.flush()
    return bytes(bits.out)


# Inputs, made the same way by deflate_test.cpp.
MASK = (1 << 64) - 1


def lcg_bytes(seed, n):
    x = seed
    out = bytearray(n)
    for i in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) & MASK
        out[i] = x >> 56
    return bytes(out)


WORDS = ["[gpu]", "frame", "draw", "texture", "0x82000000", "resolve", "vblank", "the", "of", "pipeline",
         "compiled", "in", "ms", "[audio]", "xma", "context", "42", "1280x720", "shader", "cache"]


def log_text(seed, n):
    x = seed
    out = bytearray()
    line = 0
    while len(out) < n:
        x = (x * 6364136223846793005 + 1442695040888963407) & MASK
        out += WORDS[(x >> 33) % len(WORDS)].encode()
        x = (x * 6364136223846793005 + 1442695040888963407) & MASK
        if (x >> 60) == 0:
            line += 1
            out += b"\n%d.%03d " % (line // 7, line % 1000)
        else:
            out += b" "
    return bytes(out[:n])


def stripes(n):
    # Screenshot-like bytes: long runs of a few colours with noisy edges.
    out = bytearray(n)
    x = 7
    for i in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) & MASK
        out[i] = ((i // 3000) * 37 & 255) if (x >> 58) else (x >> 50) & 255
    return bytes(out)


CASES = [
    ("empty", b""),
    ("one", b"A"),
    ("two", b"AB"),
    ("three_equal", b"aaa"),
    ("run_300", b"a" * 300),
    ("random_70000", lcg_bytes(1, 70000)),
    ("random_65536", lcg_bytes(2, 65536)),
    ("log_120000", log_text(3, 120000)),
    ("stripes_90000", stripes(90000)),
]

if __name__ == "__main__":
    for name, data in CASES:
        out = deflate(data)
        assert zlib.decompress(out, -15) == data, name
        print('  {"%s", %d, 0x%08Xu},' % (name, len(out), zlib.crc32(out)))
    print("limit fib17 max15:", limit_lengths([1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597], 15))
    fib = [1, 1]
    while len(fib) < 19:
        fib.append(fib[-1] + fib[-2])
    print("limit fib19 max7:", limit_lengths(fib, 7))
    print("limit 1,1,1:", limit_lengths([1, 1, 1], 15))
    print("limit 3,0,1,1,5,2:", limit_lengths([3, 0, 1, 1, 5, 2], 15))
    print("empty stream:", deflate(b"").hex())
