"""Files that look like a user's: pictures from ImageMagick, PDFs with
incremental updates and cross-reference streams, office documents in their
zip layout, archives, audio and video from ffmpeg, text of every size.
Every file is made from its own seed, so a pool is the same on every run
and can be made in parallel. make(spec, folder) writes one file and
returns its path."""
import gzip
import io
import json
import os
import random
import re
import sqlite3
import struct
import subprocess
import zipfile
import zlib

WORDS = ("the of and to in is was for on that with as by at from this be are it not or have an were "
         "which their has more had but one all also its new after two first been other would time when "
         "report meeting budget holiday summer beach family garden invoice quarter project review draft "
         "kitchen recipe travel museum mountain river village photo camera music album concert ticket "
         "school lesson homework address phone customer order delivery payment account balance notes "
         "café straße naïve résumé").split()
FIRST = "Anna Ben Clara David Emma Felix Greta Hugo Ida Jonas Karla Leon Mia Noah Olga Paul".split()
LAST = "Berger Fischer Hoffmann Klein Lange Meyer Neumann Richter Schulz Vogel Weber Wolf".split()
FIXED_TIME = (2021, 6, 14, 10, 30, 0)


def prose(rng, n_bytes):
    out, size = [], 0
    while size < n_bytes:
        s = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 18)))
        s = s[0].upper() + s[1:] + rng.choice(".!?.")
        out.append(s)
        size += len(s.encode()) + 1
        if rng.random() < 0.15:
            out.append("\n")
    return " ".join(out).replace(" \n ", "\n\n")


def cut(text, n_bytes):
    return text.encode()[:n_bytes].decode("utf-8", "ignore")


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


# --- pictures ---------------------------------------------------------------------------

def picture_args(rng, w, h):
    """A smooth coloured field with grain and a caption: compresses like a photo, not like flat colour."""
    colours = ["fuchsia-navy", "green-yellow", "orange-blue", "skyblue-brown", "white-darkgreen", ""]
    args = ["-seed", str(rng.randrange(1 << 30)), "-size", "%dx%d" % (max(16, w // 16), max(12, h // 16)),
            "plasma:" + rng.choice(colours), "-resize", "%dx%d!" % (w, h)]
    args += ["-attenuate", "%.2f" % rng.uniform(0.1, 0.6), "+noise", "Gaussian", "-alpha", "off", "-depth", "8"]
    if rng.random() < 0.5:
        args += ["-font", "DejaVu-Sans", "-pointsize", str(max(10, h // 20)), "-fill", "white",
                 "-annotate", "+%d+%d" % (w // 20, h // 8), "%s %d" % (rng.choice(WORDS).title(), rng.randint(1990, 2023))]
    return args


def exif_with_thumbnail(thumb):
    """An Exif APP1 segment with camera tags and an embedded JPEG thumbnail, as cameras write it."""
    make, model = b"Camera Co\x00", b"Model %d\x00" % (len(thumb) % 97)
    ifd0_at = 8
    ifd0 = 2 + 2 * 12 + 4
    data_at = ifd0_at + ifd0
    make_at, model_at = data_at, data_at + len(make)
    ifd1_at = model_at + len(model)
    ifd1 = 2 + 3 * 12 + 4
    thumb_at = ifd1_at + ifd1
    t = b"II*\x00" + struct.pack("<I", ifd0_at)
    t += struct.pack("<H", 2)
    t += struct.pack("<HHII", 0x010F, 2, len(make), make_at)
    t += struct.pack("<HHII", 0x0110, 2, len(model), model_at)
    t += struct.pack("<I", ifd1_at) + make + model
    t += struct.pack("<H", 3)
    t += struct.pack("<HHIHH", 0x0103, 3, 1, 6, 0)
    t += struct.pack("<HHII", 0x0201, 4, 1, thumb_at)
    t += struct.pack("<HHII", 0x0202, 4, 1, len(thumb))
    t += struct.pack("<I", 0) + thumb
    body = b"Exif\x00\x00" + t
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def make_picture(rng, kind, path):
    size_class = rng.random()
    if size_class < 0.3:
        w = rng.randint(240, 800)
    elif size_class < 0.85:
        w = rng.randint(1024, 1600)
    else:
        w = rng.randint(2048, 3072)
    if kind in ("bmp", "tif", "png", "gif"):
        w = min(w, 1280)
    num, den = rng.choice(((3, 4), (2, 3), (9, 16), (4, 3), (1, 1)))
    h = w * num // den
    args = picture_args(rng, w, h)
    if kind == "jpg":
        args += ["-quality", str(rng.randint(70, 95)), "-interlace", rng.choice(("none", "none", "Plane"))]
        thumb = path + ".thumb.jpg"
        with_thumb = rng.random() < 0.4
        if with_thumb:
            args += ["-write", path, "-resize", "160x120", "-strip", thumb]
        else:
            args += [path]
        run(["convert", *args])
        if with_thumb:
            with open(path, "rb") as f:
                main = f.read()
            with open(thumb, "rb") as f:
                small = f.read()
            os.remove(thumb)
            with open(path, "wb") as f:
                f.write(main[:2] + exif_with_thumbnail(small) + main[2:])
        return
    if kind == "gif":
        args += ["-colors", str(rng.choice((64, 128, 256)))]
    elif kind == "tif":
        args += ["-compress", rng.choice(("LZW", "None", "Zip"))]
    elif kind == "bmp":
        args += ["-type", "TrueColor"]
    elif kind == "png":
        args += ["-quality", str(rng.choice((75, 90, 95)))]
    elif kind == "webp":
        args += ["-quality", str(rng.randint(60, 90))]
    run(["convert", *args, path])


# --- PDF --------------------------------------------------------------------------------

def pdf_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def classic_pdf(rng, jpeg):
    """A PDF with a classic cross-reference table; pages of text, and a picture when jpeg is given."""
    pages = rng.randint(1, 12)
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            4: ("<< /Title %s /Author %s /Producer (Writer 4.2) /CreationDate (D:2021%02d%02d101500) >>" %
                (pdf_string(prose(rng, 30)[:40]), pdf_string(rng.choice(FIRST) + " " + rng.choice(LAST)),
                 rng.randint(1, 12), rng.randint(1, 28))).encode()}
    n = 5
    image = None
    if jpeg:
        image = n
        objs[n] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                   b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (jpeg[1], jpeg[2], len(jpeg[0]))
                   + jpeg[0] + b"\nendstream")
        n += 1
    kids = []
    for p in range(pages):
        lines = ["BT /F1 11 Tf 56 780 Td 14 TL"]
        for _ in range(rng.randint(10, 50)):
            lines.append(pdf_string(prose(rng, 80)[:90]) + " '")
        lines.append("ET")
        if image and p == 0:
            lines.append("q 300 0 0 200 150 400 cm /Im1 Do Q")
        content = zlib.compress("\n".join(lines).encode("latin-1", "replace"))
        objs[n] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream"
        res = b"<< /Font << /F1 3 0 R >>" + (b" /XObject << /Im1 %d 0 R >>" % image if image else b"") + b" >>"
        objs[n + 1] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources %s /Contents %d 0 R >>" % (res, n)
        kids.append(n + 1)
        n += 2
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % n
    for num in range(1, n):
        out += b"%010d 00000 n \n" % offsets[num]
    ident = b"%032x" % rng.getrandbits(128)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 4 0 R /ID [<%s><%s>] >>\nstartxref\n%d\n%%%%EOF\n" % (n, ident, ident, xref)
    return bytes(out)


def append_update(rng, pdf):
    """An incremental update: a new Info object, in the same cross-reference style as the file's last section."""
    prev = int(re.findall(rb"startxref\s+(\d+)", pdf)[-1])
    section = pdf[prev:prev + 4096]
    size = int(re.search(rb"/Size\s+(\d+)", section).group(1))
    root = re.search(rb"/Root\s+(\d+ \d+ R)", section).group(1)
    out = bytearray(pdf)
    if not out.endswith(b"\n"):
        out += b"\n"
    info_at = len(out)
    out += (b"%d 0 obj\n<< /Title %s /Producer (Writer 4.2) /ModDate (D:2022%02d%02d090000) >>\nendobj\n" %
            (size, pdf_string(prose(rng, 30)[:40]).encode("latin-1", "replace"), rng.randint(1, 12), rng.randint(1, 28)))
    if section.startswith(b"xref"):
        xref = len(out)
        out += b"xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n" % (size, info_at)
        out += b"trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d >>\n" % (size + 1, root, size, prev)
    else:
        xref = len(out)
        rows = struct.pack(">BIH", 1, info_at, 0) + struct.pack(">BIH", 1, xref, 0)
        out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Index [%d 2] /Root %s /Info %d 0 R /Prev %d "
                b"/Length %d >>\nstream\n" % (size + 1, size + 2, size, root, size, prev, len(rows)) + rows +
                b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def make_pdf(rng, path, picture_jpeg):
    pdf = classic_pdf(rng, picture_jpeg if rng.random() < 0.5 else None)
    style = rng.random()
    if style < 0.55:
        with open(path + ".in", "wb") as f:
            f.write(pdf)
        # Cross-reference streams and object streams, or a linearized file with two sections.
        mode = ["--object-streams=generate"] if style < 0.4 else ["--linearize"]
        run(["qpdf", "--deterministic-id", *mode, path + ".in", path])
        os.remove(path + ".in")
        with open(path, "rb") as f:
            pdf = f.read()
    for _ in range(rng.choice((0, 0, 1, 1, 2, 3))):
        pdf = append_update(rng, pdf)
    with open(path, "wb") as f:
        f.write(pdf)


# --- zip-based documents ----------------------------------------------------------------

def zinfo(name, compress=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, FIXED_TIME)
    zi.compress_type = compress
    return zi


def write_zip(path, members):
    with zipfile.ZipFile(path, "w") as z:
        for name, data, compress in members:
            z.writestr(zinfo(name, compress), data)


RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>')


def rel(rid, rtype, target):
    return ('<Relationship Id="%s" Type="http://schemas.openxmlformats.org/%s" Target="%s"/>' % (rid, rtype, target))


def core_props(rng):
    who = rng.choice(FIRST) + " " + rng.choice(LAST)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<cp:coreProperties '
            'xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>%s</dc:title><dc:creator>%s</dc:creator>'
            '<dcterms:created xsi:type="dcterms:W3CDTF">2021-05-04T10:00:00Z</dcterms:created></cp:coreProperties>'
            % (prose(rng, 20)[:30], who))


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def make_docx(rng, path, picture_jpeg):
    paras = "".join('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % esc(prose(rng, rng.randint(80, 900)))
                    for _ in range(rng.randint(3, 120)))
    members = []
    types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/'
             'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
             'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
             '<Default Extension="jpeg" ContentType="image/jpeg"/><Override PartName="/word/document.xml" '
             'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
             '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.'
             'core-properties+xml"/></Types>')
    members.append(("[Content_Types].xml", types, zipfile.ZIP_DEFLATED))
    members.append(("_rels/.rels", RELS % (rel("rId1", "officeDocument/2006/relationships/officeDocument",
                                               "word/document.xml") +
                                           rel("rId2", "package/2006/relationships/metadata/core-properties",
                                               "docProps/core.xml")), zipfile.ZIP_DEFLATED))
    doc_rels = ""
    if picture_jpeg and rng.random() < 0.4:
        doc_rels = rel("rId5", "officeDocument/2006/relationships/image", "media/image1.jpeg")
        paras += '<w:p><w:r><w:drawing><a:blip r:embed="rId5"/></w:drawing></w:r></w:p>'
    members.append(("word/_rels/document.xml.rels", RELS % doc_rels, zipfile.ZIP_DEFLATED))
    members.append(("word/document.xml",
                    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="http://schemas.'
                    'openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/'
                    'officeDocument/2006/relationships" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/'
                    'main"><w:body>%s</w:body></w:document>' % paras, zipfile.ZIP_DEFLATED))
    if doc_rels:
        members.append(("word/media/image1.jpeg", picture_jpeg[0], zipfile.ZIP_STORED))
    members.append(("docProps/core.xml", core_props(rng), zipfile.ZIP_DEFLATED))
    write_zip(path, members)


def make_xlsx(rng, path):
    rows = []
    for r in range(1, rng.randint(10, 3000)):
        cells = "".join('<c r="%s%d"><v>%s</v></c>' % (chr(65 + c), r, rng.randint(0, 100000) / 100)
                        for c in range(rng.randint(3, 8)))
        rows.append('<row r="%d">%s</row>' % (r, cells))
    types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/'
             'package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
             'package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
             'spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
             'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    write_zip(path, [
        ("[Content_Types].xml", types, zipfile.ZIP_DEFLATED),
        ("_rels/.rels", RELS % (rel("rId1", "officeDocument/2006/relationships/officeDocument", "xl/workbook.xml") +
                                rel("rId2", "package/2006/relationships/metadata/core-properties",
                                    "docProps/core.xml")), zipfile.ZIP_DEFLATED),
        ("docProps/core.xml", core_props(rng), zipfile.ZIP_DEFLATED),
        ("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook %s xmlns:r="http://'
         'schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" '
         'r:id="rId1"/></sheets></workbook>' % ns, zipfile.ZIP_DEFLATED),
        ("xl/_rels/workbook.xml.rels", RELS % rel("rId1", "officeDocument/2006/relationships/worksheet",
                                                  "worksheets/sheet1.xml"), zipfile.ZIP_DEFLATED),
        ("xl/worksheets/sheet1.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet %s>'
         '<sheetData>%s</sheetData></worksheet>' % (ns, "".join(rows)), zipfile.ZIP_DEFLATED),
    ])


def make_odt(rng, path, picture_jpeg):
    paras = "".join("<text:p>%s</text:p>" % esc(prose(rng, rng.randint(80, 900))) for _ in range(rng.randint(3, 120)))
    office = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
              'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"')
    members = [("mimetype", "application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED)]
    pictures = picture_jpeg and rng.random() < 0.4
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
                'opendocument:xmlns:manifest:1.0" manifest:version="1.2"><manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry '
                'manifest:full-path="content.xml" manifest:media-type="text/xml"/><manifest:file-entry '
                'manifest:full-path="meta.xml" manifest:media-type="text/xml"/>%s</manifest:manifest>'
                % ('<manifest:file-entry manifest:full-path="Pictures/1.jpg" manifest:media-type="image/jpeg"/>'
                   if pictures else ""))
    members.append(("content.xml", '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s>'
                    '<office:body><office:text>%s</office:text></office:body></office:document-content>'
                    % (office, paras), zipfile.ZIP_DEFLATED))
    members.append(("meta.xml", '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-meta %s><office:meta>'
                    '<meta:generator xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0">Writer/7.0'
                    '</meta:generator></office:meta></office:document-meta>' % office, zipfile.ZIP_DEFLATED))
    if pictures:
        members.append(("Pictures/1.jpg", picture_jpeg[0], zipfile.ZIP_STORED))
    members.append(("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED))
    write_zip(path, members)


# --- archives ---------------------------------------------------------------------------

def make_archive(rng, kind, path, picture_jpeg):
    work = path + ".d"
    os.makedirs(work, exist_ok=True)
    names = []
    for i in range(rng.randint(1, 8)):
        name = os.path.join(work, "%s_%d.txt" % (rng.choice(WORDS), i))
        with open(name, "w", encoding="utf-8") as f:
            f.write(prose(rng, int(rng.uniform(500, 300000))))
        names.append(name)
    if picture_jpeg and rng.random() < 0.5:
        name = os.path.join(work, "photo.jpg")
        with open(name, "wb") as f:
            f.write(picture_jpeg[0])
        names.append(name)
    for n in names:
        os.utime(n, (1620000000, 1620000000))
    if kind == "zip":
        write_zip(path, [(os.path.basename(n), open(n, "rb").read(),
                          zipfile.ZIP_STORED if n.endswith(".jpg") else zipfile.ZIP_DEFLATED) for n in names])
    elif kind == "7z":
        run(["7z", "a", "-bd", "-mmt=1", "-mx=%d" % rng.choice((1, 5, 9)), path, *names])
    else:
        with open(names[0], "rb") as f, open(path, "wb") as out:
            with gzip.GzipFile(os.path.basename(names[0]), "wb", 9, out, mtime=1620000000) as g:
                g.write(f.read())
    for n in names:
        os.remove(n)
    os.rmdir(work)


# --- audio and video --------------------------------------------------------------------

def make_media(rng, kind, path):
    seconds = rng.uniform(2, 40) if kind != "wav" else rng.uniform(1, 25)
    tone = "sine=frequency=%d:duration=%.2f:sample_rate=44100" % (rng.randint(110, 880), seconds)
    noise = "anoisesrc=duration=%.2f:color=pink:seed=%d:amplitude=%.2f:sample_rate=44100" % (
        seconds, rng.randrange(1 << 30), rng.uniform(0.02, 0.2))
    channels = rng.choice(("mono", "stereo"))
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", tone, "-f", "lavfi", "-i", noise]
    if kind == "mp4":
        cmd += ["-f", "lavfi", "-i", "testsrc2=size=%s:duration=%.2f:rate=25" % (
            rng.choice(("320x240", "640x360")), min(seconds, 8))]
    cmd += ["-filter_complex", "[0:a][1:a]amix=inputs=2,aformat=channel_layouts=%s[a]" % channels, "-map", "[a]"]
    cmd += ["-fflags", "+bitexact", "-flags:a", "+bitexact", "-threads", "1",
            "-metadata", "title=%s" % prose(rng, 20)[:24], "-metadata", "artist=%s %s" % (rng.choice(FIRST), rng.choice(LAST))]
    if kind == "mp3":
        cmd += ["-c:a", "libmp3lame", "-b:a", rng.choice(("128k", "192k", "256k")), "-id3v2_version", "3"]
    elif kind == "flac":
        cmd += ["-c:a", "flac"]
    elif kind == "wav":
        cmd += ["-c:a", "pcm_s16le", "-ar", rng.choice(("22050", "44100"))]
    elif kind == "mp4":
        cmd += ["-map", "2:v", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-shortest",
                "-c:a", "aac", "-b:a", "96k"]
        if rng.random() < 0.5:
            cmd += ["-movflags", "+faststart"]
    run(cmd + [path])


# --- text, databases --------------------------------------------------------------------

def text_size(rng):
    """A few hundred bytes (small enough to live inside a file record) up to megabytes."""
    if rng.random() < 0.3:
        return rng.randint(120, 680)
    return int(10 ** rng.uniform(3, 6.5))


def make_text(rng, kind, path):
    n = text_size(rng)
    if kind == "txt":
        body = prose(rng, n)
    elif kind == "csv":
        lines = ["date,customer,item,amount,note"]
        size = len(lines[0])
        while size < n:
            line = "2021-%02d-%02d,%s %s,%s,%.2f,%s" % (rng.randint(1, 12), rng.randint(1, 28), rng.choice(FIRST),
                                                       rng.choice(LAST), rng.choice(WORDS), rng.uniform(1, 999),
                                                       rng.choice(WORDS))
            lines.append(line)
            size += len(line) + 1
        body = "\n".join(lines) + "\n"
    elif kind == "html":
        paras = []
        size = 0
        while size < n:
            p = "<p>%s</p>" % esc(prose(rng, rng.randint(60, 600)))
            paras.append(p)
            size += len(p)
        body = ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>%s</title>\n</head>\n"
                "<body>\n<h1>%s</h1>\n%s\n</body>\n</html>\n" % (rng.choice(WORDS), rng.choice(WORDS), "\n".join(paras)))
    elif kind == "json":
        items, size = [], 0
        while size < n:
            item = {"id": rng.randint(1, 10 ** 6), "name": rng.choice(FIRST) + " " + rng.choice(LAST),
                    "note": prose(rng, rng.randint(10, 200)), "amount": round(rng.uniform(0, 1000), 2)}
            items.append(item)
            size += 120
        body = json.dumps({"items": items}, indent=rng.choice((None, 2)), ensure_ascii=False) + "\n"
    elif kind == "xml":
        rows, size = [], 0
        while size < n:
            r = "  <entry id=\"%d\"><name>%s</name><text>%s</text></entry>" % (
                rng.randint(1, 10 ** 6), rng.choice(FIRST), esc(prose(rng, rng.randint(20, 300))))
            rows.append(r)
            size += len(r)
        body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entries>\n%s\n</entries>\n" % "\n".join(rows)
    elif kind == "rtf":
        body = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs24 %s\\par\n}" % prose(rng, n).replace(
            "\n", "\\par\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write(body)


def make_sqlite(rng, path):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT, phone TEXT, note TEXT)")
    db.executemany("INSERT INTO contacts (name, phone, note) VALUES (?, ?, ?)",
                   [(rng.choice(FIRST) + " " + rng.choice(LAST), "+49 %d" % rng.randint(10 ** 8, 10 ** 9),
                     prose(rng, rng.randint(10, 400))) for _ in range(rng.randint(20, 4000))])
    db.commit()
    db.close()


# --- the pool ---------------------------------------------------------------------------

PICTURES = ("jpg", "png", "gif", "bmp", "tif", "webp")
TEXTS = ("txt", "csv", "html", "json", "xml", "rtf")


def small_jpeg(rng, folder):
    """A picture to embed in documents and archives: (bytes, width, height)."""
    w, h = rng.choice(((320, 240), (640, 480), (480, 360)))
    path = os.path.join(folder, "embed_%d.jpg" % rng.randrange(1 << 40))
    run(["convert", *picture_args(rng, w, h), "-quality", "80", path])
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data, w, h


def make(spec, folder):
    """Writes the file of spec {"name", "kind", "seed"} into folder; returns its path."""
    rng = random.Random(spec["seed"])
    kind = spec["kind"]
    path = os.path.join(folder, spec["name"])
    if os.path.exists(path):
        return path
    # The tools pick the format from the extension: the partial file keeps it.
    tmp = os.path.join(folder, "partial_" + spec["name"])
    if os.path.exists(tmp):  # left by a run that was stopped; 7z would add to it
        os.remove(tmp)
    needs_picture = kind in ("pdf", "docx", "odt", "zip") and rng.random() < 0.5
    picture = small_jpeg(rng, folder) if needs_picture else None
    if kind in PICTURES:
        make_picture(rng, kind, tmp)
    elif kind == "pdf":
        make_pdf(rng, tmp, picture)
    elif kind == "docx":
        make_docx(rng, tmp, picture)
    elif kind == "xlsx":
        make_xlsx(rng, tmp)
    elif kind == "odt":
        make_odt(rng, tmp, picture)
    elif kind in ("zip", "7z", "gz"):
        make_archive(rng, kind, tmp, picture)
    elif kind in ("mp3", "wav", "flac", "mp4"):
        make_media(rng, kind, tmp)
    elif kind in TEXTS:
        make_text(rng, kind, tmp)
    elif kind == "sqlite":
        make_sqlite(rng, tmp)
    else:
        raise ValueError(kind)
    os.rename(tmp, path)
    return path
