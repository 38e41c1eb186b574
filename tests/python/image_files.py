"""Small readers and writers for the image files the tests trade with the
commands: PAM (8 and 16 bits, 1 to 4 channels) and TIFF with 32-bit float
samples (written uncompressed, read uncompressed or deflated, with or
without the floating-point predictor)."""

import struct
import zlib

import numpy as np


def write_pam(path, image):
    """Writes a uint8 or uint16 array (H x W or H x W x C, C 1..4)."""
    image = np.asarray(image)
    channels = 1 if image.ndim == 2 else image.shape[2]
    maxval = 255 if image.dtype == np.uint8 else 65535
    tupltype = {1: "GRAYSCALE", 2: "GRAYSCALE_ALPHA", 3: "RGB", 4: "RGB_ALPHA"}[channels]
    header = (
        f"P7\nWIDTH {image.shape[1]}\nHEIGHT {image.shape[0]}\nDEPTH {channels}\n"
        f"MAXVAL {maxval}\nTUPLTYPE {tupltype}\nENDHDR\n"
    )
    samples = image.astype(">u2" if maxval == 65535 else np.uint8)
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(np.ascontiguousarray(samples).tobytes())


def read_pam(path):
    """Reads a PAM file: H x W for one channel, else H x W x C."""
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    fields = {}
    for line in data[:end].decode("ascii").splitlines()[1:-1]:
        if line and not line.startswith("#"):
            key, _, value = line.partition(" ")
            fields[key] = value.strip()
    width, height = int(fields["WIDTH"]), int(fields["HEIGHT"])
    depth, maxval = int(fields["DEPTH"]), int(fields["MAXVAL"])
    dtype = np.dtype(np.uint8) if maxval < 256 else np.dtype(">u2")
    count = width * height * depth
    pixels = np.frombuffer(data, dtype=dtype, count=count, offset=end)
    pixels = pixels.astype(np.uint8 if maxval < 256 else np.uint16)
    if maxval not in (255, 65535):
        raise ValueError(f"{path}: unexpected maxval {maxval}")
    return pixels.reshape(height, width) if depth == 1 else pixels.reshape(height, width, depth)


def write_float_tiff(path, image):
    """Writes a float32 array (H x W or H x W x C, C 1..4) uncompressed."""
    image = np.ascontiguousarray(image, dtype="<f4")
    height, width = image.shape[:2]
    channels = 1 if image.ndim == 2 else image.shape[2]
    pixels = image.tobytes()
    entries = []  # (tag, type, count, value-or-bytes)

    def short_list(values):
        return struct.pack(f"<{len(values)}H", *values)

    entries.append((256, 4, 1, width))
    entries.append((257, 4, 1, height))
    entries.append((258, 3, channels, [32] * channels))
    entries.append((259, 3, 1, 1))
    entries.append((262, 3, 1, 1 if channels <= 2 else 2))
    entries.append((273, 4, 1, None))  # strip offset, patched below
    entries.append((277, 3, 1, channels))
    entries.append((278, 4, 1, height))
    entries.append((279, 4, 1, len(pixels)))
    entries.append((284, 3, 1, 1))
    if channels in (2, 4):
        entries.append((338, 3, 1, 2))  # unassociated alpha
    entries.append((339, 3, channels, [3] * channels))
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    extra = bytearray()
    extra_offset = ifd_offset + ifd_size
    packed = []
    for tag, typ, count, value in entries:
        if isinstance(value, list):
            blob = short_list(value)
            if len(blob) <= 4:
                packed.append((tag, typ, count, blob.ljust(4, b"\0")))
            else:
                packed.append((tag, typ, count, struct.pack("<I", extra_offset + len(extra))))
                extra += blob
                if len(extra) % 2:
                    extra += b"\0"
        else:
            packed.append((tag, typ, count, value))
    pixel_offset = extra_offset + len(extra)
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(packed))
    for tag, typ, count, value in packed:
        if tag == 273:
            value = pixel_offset
        if isinstance(value, bytes):
            out += struct.pack("<HHI", tag, typ, count) + value
        elif typ == 3:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    out += struct.pack("<I", 0)
    out += extra
    out += pixels
    with open(path, "wb") as f:
        f.write(out)


def read_float_tiff(path):
    """Reads a single-image TIFF file of 32-bit float samples, in strips."""
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    (offset,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[offset : offset + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 16: 8}
    tags = {}
    for i in range(count):
        tag, typ, n = struct.unpack(order + "HHI", data[offset + 2 + 12 * i : offset + 10 + 12 * i])
        raw = data[offset + 10 + 12 * i : offset + 14 + 12 * i]
        size = sizes.get(typ, 1) * n
        if size > 4:
            (where,) = struct.unpack(order + "I", raw)
            raw = data[where : where + size]
        code = {1: "B", 2: "c", 3: "H", 4: "I", 16: "Q"}.get(typ)
        if code and code != "c":
            tags[tag] = list(struct.unpack(order + code * n, raw[: sizes[typ] * n]))
    width, height = tags[256][0], tags[257][0]
    channels = tags.get(277, [1])[0]
    if set(tags[258]) != {32} or set(tags.get(339, [3])) != {3}:
        raise ValueError(f"{path}: not 32-bit float samples")
    if tags.get(284, [1])[0] != 1:
        raise ValueError(f"{path}: planar layout not read here")
    compression = tags.get(259, [1])[0]
    predictor = tags.get(317, [1])[0]
    rows = []
    for strip_offset, strip_bytes in zip(tags[273], tags[279]):
        strip = data[strip_offset : strip_offset + strip_bytes]
        if compression in (8, 32946):
            strip = zlib.decompress(strip)
        elif compression != 1:
            raise ValueError(f"{path}: compression {compression} not read here")
        row_bytes = width * channels * 4
        strip_rows = len(strip) // row_bytes
        block = np.frombuffer(strip, dtype=np.uint8, count=strip_rows * row_bytes)
        block = block.reshape(strip_rows, row_bytes)
        for row in block:
            if predictor == 3:
                # Bytes differenced a pixel apart, then split into byte
                # planes, most significant first.
                acc = row.reshape(-1, channels).astype(np.uint8)
                acc = np.cumsum(acc, axis=0, dtype=np.uint8).reshape(-1)
                planes = acc.reshape(4, width * channels)
                rows.append(np.ascontiguousarray(planes.T).view(">f4").reshape(-1))
            elif predictor == 1:
                rows.append(row.view(order + "f4"))
            else:
                raise ValueError(f"{path}: predictor {predictor} not read here")
    pixels = np.concatenate(rows).astype(np.float32)[: width * height * channels]
    return pixels.reshape(height, width) if channels == 1 else pixels.reshape(height, width, channels)
