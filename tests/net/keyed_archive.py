#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An independent reader and writer of MTMessage keyed archives, built on
plistlib only, for the interoperation tests.

  keyed_archive.py read FILE
      prints {"tag": N, "data": HEX or null} after walking "$objects" by UID
      and checking the layout the platform's archiver writes; exits 1 on
      anything else
  keyed_archive.py write FILE TAG HEX|-|@PAYLOADFILE [--mutable] [--class-first]
      writes an archive in the platform archiver's layout ("-": no payload,
      "@PAYLOADFILE": the payload is that file's bytes);
      --mutable stores the payload as NSMutableData, --class-first puts the
      class dictionary before the root object
"""
import json
import plistlib
import sys


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        top = plistlib.load(f, fmt=plistlib.FMT_BINARY)
    if list(top) != ["$version", "$archiver", "$top", "$objects"]:
        fail("top keys %r" % list(top))
    if top["$archiver"] != "NSKeyedArchiver" or top["$version"] != 100000:
        fail("not a keyed archive")
    objects = top["$objects"]
    if objects[0] != "$null":
        fail("objects[0] is %r" % objects[0])
    root_uid = top["$top"]["root"]
    if not isinstance(root_uid, plistlib.UID) or root_uid.data != 1:
        fail("root is %r" % root_uid)
    root = objects[1]
    if list(root) != ["tag", "dataContent", "$class"]:
        fail("root keys %r" % list(root))
    cls = objects[root["$class"].data]
    if cls != {"$classname": "MTMessage", "$classes": ["MTMessage", "NSObject"]}:
        fail("class %r" % cls)
    if root["$class"].data != len(objects) - 1:
        fail("class dictionary is not last")
    tag = root["tag"]
    if not isinstance(tag, int) or isinstance(tag, bool):
        fail("tag %r" % tag)
    ref = root["dataContent"]
    if not isinstance(ref, plistlib.UID):
        fail("dataContent %r" % ref)
    if ref.data == 0:
        data = None
    else:
        if ref.data != 2:
            fail("payload at %d" % ref.data)
        data = objects[ref.data]
        if not isinstance(data, bytes):
            fail("payload %r" % type(data))
    print(json.dumps({"tag": tag, "data": None if data is None else data.hex()}))


def write(path, tag, payload, mutable, class_first):
    objects = ["$null"]
    root = {}
    message_class = {"$classname": "MTMessage", "$classes": ["MTMessage", "NSObject"]}
    if class_first:
        objects.append(message_class)
        root_uid = 2
    else:
        root_uid = 1
    objects.append(root)
    root["tag"] = tag
    if payload is None:
        root["dataContent"] = plistlib.UID(0)
    elif mutable:
        wrapper = {"NS.data": payload}
        root["dataContent"] = plistlib.UID(len(objects))
        objects.append(wrapper)
        wrapper["$class"] = plistlib.UID(len(objects))
        objects.append({"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData", "NSObject"]})
    else:
        root["dataContent"] = plistlib.UID(len(objects))
        objects.append(payload)
    if class_first:
        root["$class"] = plistlib.UID(1)
    else:
        root["$class"] = plistlib.UID(len(objects))
        objects.append(message_class)
    top = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": plistlib.UID(root_uid)},
           "$objects": objects}
    with open(path, "wb") as f:
        plistlib.dump(top, f, fmt=plistlib.FMT_BINARY, sort_keys=False)


def main(argv):
    if len(argv) >= 3 and argv[1] == "read":
        read(argv[2])
    elif len(argv) >= 5 and argv[1] == "write":
        if argv[4] == "-":
            payload = None
        elif argv[4].startswith("@"):
            with open(argv[4][1:], "rb") as f:
                payload = f.read()
        else:
            payload = bytes.fromhex(argv[4])
        write(argv[2], int(argv[3]), payload, "--mutable" in argv[5:], "--class-first" in argv[5:])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)
