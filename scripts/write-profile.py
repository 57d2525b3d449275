#!/usr/bin/env python3
"""Writes the distribution profile (profile.cfg) that picks the program's edition.

The program reads profile.cfg beside itself, unscrambled with the deployment's
distribution_key from deployment.ini in the same folder. Without a profile it
starts as the Chinese edition; "--edition international" writes one that
selects the international edition. The key is never built in: it comes from
deployment.ini, so the profile only opens for the deployment that wrote it.

    python3 scripts/write-profile.py --edition international [--folder build/bin]
"""
import argparse
import base64
import json
import os
import sys
import tempfile

SETTINGS_FILE = "deployment.ini"
PROFILE_FILE = "profile.cfg"


def deployment_setting(folder, name):
    """The value of name in deployment.ini, as the program reads it; None when absent."""
    path = os.path.join(folder, SETTINGS_FILE)
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").split("\n")
    except OSError:
        return None
    for line in lines:
        line = line.strip(" \t\r")
        if not line or line.startswith("#") or "=" not in line:
            continue
        key, value = line.split("=", 1)
        if key.strip(" \t\r") == name:
            return value.strip(" \t\r")
    return None


def scramble(text, key):
    """The program's reversible scrambler: base64 of the text, each byte XOR
    the inverted byte of the key's base64 form."""
    data = base64.b64encode(text.encode("utf-8"))
    k = base64.b64encode(key.encode("ascii"))
    return bytes(b ^ (~k[i % len(k)] & 0xFF) for i, b in enumerate(data))


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    default_folder = os.path.join(os.environ.get("BUILD_DIR", os.path.join(root, "build")), "bin")
    parser = argparse.ArgumentParser(description="Write the distribution profile that picks the edition.")
    parser.add_argument("--edition", choices=["international", "chinese"], default="international")
    parser.add_argument("--folder", default=default_folder,
                        help="the program's folder, holding deployment.ini (default: %(default)s)")
    parser.add_argument("--title", help="the window title of the Chinese edition")
    parser.add_argument("--serial", help="the product serial the pages send to the server")
    args = parser.parse_args(argv)

    key = deployment_setting(args.folder, "distribution_key")
    if key is None:
        print(f"write-profile: no distribution_key in {os.path.join(args.folder, SETTINGS_FILE)}; "
              "add the deployment's key there as 'distribution_key=XXXXXX' (six letters)", file=sys.stderr)
        return 1
    if len(key) != 6 or not key.isascii() or not key.isalpha():
        print("write-profile: distribution_key must be six ASCII letters", file=sys.stderr)
        return 1

    profile = {"dist": "default", "i18n": args.edition == "international"}
    if args.title is not None:
        profile["title"] = args.title
    if args.serial is not None:
        profile["serial"] = args.serial
    body = scramble(json.dumps(profile, ensure_ascii=False), key)

    # Replaced whole, never left half written for a program starting meanwhile.
    target = os.path.join(args.folder, PROFILE_FILE)
    fd, tmp = tempfile.mkstemp(prefix=".profile-", dir=args.folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(body)
        os.chmod(tmp, 0o644)
        os.replace(tmp, target)
    except BaseException:
        os.unlink(tmp)
        raise
    print(f"write-profile: {target} selects the {args.edition} edition")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
