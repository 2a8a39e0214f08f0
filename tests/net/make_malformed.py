#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the malformed, truncated and hostile message archives in
malformed/, each of which the reader must refuse. Run it again after adding
a case; the files are kept in the repository so that a failure points at a
fixed input.

Usage: make_malformed.py [DIR]   (default: malformed/ beside this script)
"""
import os
import struct
import sys


class UID:
    def __init__(self, n):
        self.n = n


class Int:
    """An integer written with a chosen marker width (1, 2, 4, 8 or 16 bytes)."""

    def __init__(self, value, width):
        self.value, self.width = value, width


class Raw:
    """An object given as its bytes."""

    def __init__(self, data):
        self.data = data


class Ref:
    """A reference to an object index given by hand (for cycles and sharing)."""

    def __init__(self, index):
        self.index = index


def int_bytes(value, width=None):
    if width is None:
        if value < 0:
            width = 8
        else:
            width = next(w for w in (1, 2, 4, 8) if value < 1 << (8 * w))
    marker = {1: 0x10, 2: 0x11, 4: 0x12, 8: 0x13, 16: 0x14}[width]
    return bytes([marker]) + (value % (1 << (8 * width))).to_bytes(width, "big")


def length_header(high, n):
    if n < 15:
        return bytes([high << 4 | n])
    return bytes([high << 4 | 0xF]) + int_bytes(n)


class Writer:
    """A bplist00 writer that does what it is told, including wrong things."""

    def __init__(self):
        self.objects = []  # (kind, payload, children)

    def add(self, value):
        index = len(self.objects)
        self.objects.append(None)
        if isinstance(value, Ref):
            self.objects.pop()
            return value.index
        if isinstance(value, str):
            encoded = value.encode("ascii")
            self.objects[index] = ("bytes", length_header(0x5, len(encoded)) + encoded, [])
        elif isinstance(value, bool):
            self.objects[index] = ("bytes", b"\x09" if value else b"\x08", [])
        elif isinstance(value, Int):
            self.objects[index] = ("bytes", int_bytes(value.value, value.width), [])
        elif isinstance(value, int):
            self.objects[index] = ("bytes", int_bytes(value), [])
        elif isinstance(value, float):
            self.objects[index] = ("bytes", b"\x23" + struct.pack(">d", value), [])
        elif isinstance(value, UID):
            n = value.n
            width = next(w for w in (1, 2, 4, 8) if n < 1 << (8 * w))
            self.objects[index] = ("bytes", bytes([0x80 | (width - 1)]) + n.to_bytes(width, "big"), [])
        elif isinstance(value, (bytes, bytearray)):
            self.objects[index] = ("bytes", length_header(0x4, len(value)) + bytes(value), [])
        elif isinstance(value, Raw):
            self.objects[index] = ("bytes", value.data, [])
        elif isinstance(value, list):
            self.objects[index] = ("array", None, [self.add(v) for v in value])
        elif isinstance(value, dict):
            keys = [self.add(k) for k in value]
            values = [self.add(v) for v in value.values()]
            self.objects[index] = ("dict", None, keys + values)
        else:
            raise TypeError(value)
        return index

    def serialize(self, top=0, ref_size=None, offset_size=None, **trailer):
        count = len(self.objects)
        ref_size = ref_size or next(w for w in (1, 2, 4, 8) if count - 1 < 1 << (8 * w))
        body = bytearray(b"bplist00")
        offsets = []
        for kind, payload, children in self.objects:
            offsets.append(len(body))
            if kind == "bytes":
                body += payload
            else:
                n = len(children) // 2 if kind == "dict" else len(children)
                body += length_header(0xD if kind == "dict" else 0xA, n)
                for child in children:
                    body += (child % (1 << (8 * ref_size))).to_bytes(ref_size, "big")
        table = len(body)
        offset_size = offset_size or next(w for w in (1, 2, 4, 8) if table < 1 << (8 * w))
        for offset in trailer.pop("offsets", offsets):
            body += (offset % (1 << (8 * offset_size))).to_bytes(offset_size, "big")
        fields = dict(offset_size=offset_size, ref_size=ref_size, count=count, top=top, table=table)
        fields.update(trailer)
        body += bytes(6) + bytes([fields["offset_size"], fields["ref_size"]])
        body += struct.pack(">QQQ", fields["count"], fields["top"], fields["table"])
        return bytes(body)


def message(tag=7, data=b"payload", root_extra=None, classname="MTMessage", top_extra=None, objects_extra=()):
    """The top dictionary of an archive as the platform writes it."""
    objects = ["$null"]
    root = {"tag": tag, "dataContent": UID(0), "$class": UID(0)}
    objects.append(root)
    if data is not None:
        root["dataContent"] = UID(len(objects))
        objects.append(data)
    root["$class"] = UID(len(objects))
    objects.append({"$classname": classname, "$classes": [classname, "NSObject"]})
    objects.extend(objects_extra)
    if root_extra:
        root_extra(root, objects)
    top = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": UID(1)}, "$objects": objects}
    if top_extra:
        top_extra(top)
    return top


def archive(top_value, **serialize):
    writer = Writer()
    writer.add(top_value)
    return writer.serialize(**serialize)


def with_trailer(data, **fields):
    """Rewrites trailer fields of a finished archive."""
    offset_size, ref_size = data[-26], data[-25]
    count, top, table = struct.unpack(">QQQ", data[-24:])
    values = dict(offset_size=offset_size, ref_size=ref_size, count=count, top=top, table=table)
    values.update(fields)
    trailer = bytes(6) + bytes([values["offset_size"], values["ref_size"]])
    trailer += struct.pack(">QQQ", values["count"], values["top"], values["table"])
    return data[:-32] + trailer


def set_key(key, value):
    def change(root, objects):
        root[key] = value(objects) if callable(value) else value
    return change


def drop_key(key):
    def change(root, objects):
        del root[key]
    return change


def cases():
    good = archive(message())
    count = struct.unpack(">Q", good[-24:-16])[0]
    table = struct.unpack(">Q", good[-8:])[0]

    # Not a property list, or cut short.
    yield "empty", b""
    yield "text-not-bplist", b"tag=7 dataContent=payload\n" * 3
    yield "bplist-of-another-version", b"bplist01" + good[8:]
    yield "truncated-to-half", good[: len(good) // 2]
    yield "truncated-by-one-byte", good[:-1]
    yield "trailing-garbage", good + b"\0"
    # Trailer fields that the platform's reader refuses.
    yield "trailer-no-objects", with_trailer(good, count=0)
    yield "trailer-top-beyond-count", with_trailer(good, top=count)
    yield "trailer-table-in-header", with_trailer(good, table=8)
    yield "trailer-table-beyond-end", with_trailer(good, table=table + 1000)
    yield "trailer-offset-size-zero", with_trailer(good, offset_size=0)
    yield "trailer-reference-size-nine", with_trailer(good, ref_size=9)
    yield "trailer-count-huge", with_trailer(good, count=(1 << 62))
    yield "offset-size-too-small", archive(message(data=bytes(300)), offset_size=1)
    yield "reference-size-too-small", archive(message(objects_extra=[str(i) for i in range(300)]), ref_size=1)
    offsets = list(struct.unpack(">" + "B" * count, good[table : table + count]))
    yield "offset-into-offset-table", archive(message(), offsets=offsets[:-1] + [table])
    yield "offset-into-header", archive(message(), offsets=[3] + offsets[1:])
    # Objects that run past their bounds or are not what they claim.
    yield "data-longer-than-file", archive(message(data=Raw(b"\x4f\x13\x00\x00\x00\x00\x7f\xff\xff\xff")))
    yield "string-longer-than-file", archive(message(root_extra=set_key("note", Raw(b"\x5f\x12\x7f\xff\xff\xff"))))
    yield "array-longer-than-file", archive(message(root_extra=set_key("list", Raw(b"\xaf\x12\x00\xff\xff\xff"))))
    yield "reference-beyond-count", archive(message(root_extra=set_key("list", [Ref(5000)])))
    yield "integer-of-16-bytes", archive(message(tag=Int(7, 16)))
    yield "unknown-object-marker", archive(message(root_extra=set_key("odd", Raw(b"\x70"))))
    yield "dictionary-key-not-a-string", archive(message(root_extra=set_key("map", {1: "one"})))
    # Hostile shapes: cycles, depth, expansion, object count.
    writer = Writer()
    writer.add(message(objects_extra=[[Ref(0)]]))
    yield "cycle-back-to-top", writer.serialize()
    deep = "bottom"
    for _ in range(64):
        deep = [deep]
    yield "nesting-64-deep", archive(message(objects_extra=[deep]))
    writer = Writer()
    top = message(objects_extra=[])
    top["$objects"].append([])
    writer.add(top)
    blob = writer.add(bytes(4000))
    shared = writer.add([Ref(blob)] * 500)
    # The last "$objects" element refers to the blob 500 times, 500 times over.
    for kind, _, children in writer.objects:
        if kind == "array" and children == []:
            children.extend([shared] * 500)
            break
    yield "shared-objects-expand", writer.serialize()
    yield "too-many-objects", archive(message(objects_extra=[str(i) for i in range(1100)]))
    # Well-formed property lists that are not an MTMessage archive.
    yield "top-not-a-dictionary", archive(["$null"])
    yield "archiver-not-keyed", archive(message(top_extra=lambda t: t.update({"$archiver": "NSArchiver"})))
    yield "archiver-missing", archive(message(top_extra=lambda t: t.pop("$archiver")))
    yield "version-other", archive(message(top_extra=lambda t: t.update({"$version": 99999})))
    yield "objects-missing", archive(message(top_extra=lambda t: t.pop("$objects")))
    yield "objects-not-starting-with-null", archive(
        message(top_extra=lambda t: t["$objects"].__setitem__(0, "nothing")))
    yield "root-reference-is-null", archive(message(top_extra=lambda t: t["$top"].update({"root": UID(0)})))
    yield "root-reference-beyond-objects", archive(message(top_extra=lambda t: t["$top"].update({"root": UID(99)})))
    yield "root-not-a-dictionary", archive(message(top_extra=lambda t: t["$top"].update({"root": UID(2)})))
    yield "root-of-class-NSDictionary", archive(message(classname="NSDictionary"))
    yield "root-without-class", archive(message(root_extra=drop_key("$class")))
    yield "root-class-is-null", archive(message(root_extra=set_key("$class", UID(0))))
    yield "tag-missing", archive(message(root_extra=drop_key("tag")))
    yield "tag-a-string", archive(message(tag="7"))
    yield "tag-a-real", archive(message(tag=7.0))
    yield "tag-a-reference", archive(message(tag=UID(2)))
    yield "tag-above-32-bits", archive(message(tag=1 << 31))
    yield "tag-below-32-bits", archive(message(tag=-(1 << 31) - 1))
    yield "payload-missing", archive(message(root_extra=drop_key("dataContent")))
    yield "payload-inline-not-a-reference", archive(message(root_extra=set_key("dataContent", b"inline")))
    yield "payload-a-string", archive(message(data="payload"))
    yield "payload-an-array", archive(message(data=[b"payload"]))
    yield "payload-reference-beyond-objects", archive(message(root_extra=set_key("dataContent", UID(99))))
    yield "payload-dictionary-of-class-NSString", archive(
        message(data={"NS.data": b"payload", "$class": UID(0)},
                root_extra=lambda root, objects: objects[2].update({"$class": UID(len(objects) - 1)}),
                objects_extra=[{"$classname": "NSString", "$classes": ["NSString", "NSObject"]}]))
    yield "payload-NSData-without-bytes", archive(
        message(data={"$class": UID(0)},
                root_extra=lambda root, objects: objects[2].update({"$class": UID(len(objects) - 1)}),
                objects_extra=[{"$classname": "NSData", "$classes": ["NSData", "NSObject"]}]))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "malformed")
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.endswith(".bplist"):
            os.remove(os.path.join(folder, old))
    for name, data in cases():
        with open(os.path.join(folder, name + ".bplist"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
