"""Writes the books the layout, reader and import benchmarks are measured on: a 132-chapter EPUB of
about 0.78 M mostly Chinese characters, one chapter of about 480,000 elements, a 40-chapter book in
one XHTML file, a novel of about 1,000,000 characters in UTF-8, GB18030 and Big5, an English
manual of 60 chapters (URLs, paths, commands, parentheses, quotes, lists, box-drawn tables), a
one-file manual of about 550,000 graphemes (box-drawn tables, Chinese and Latin text in one XHTML),
a chapter of about 50,000 graphemes and one of about 300,000 characters.

    python3 bench/make_bench_books.py OUTDIR
    python3 bench/make_bench_books.py OUTDIR --small

With --small it writes the three small books of the tests' whole-book page-break comparison
instead (tests/fixtures/layout/pagebreak-*.epub): a Chinese novel, an English manual and a
one-file book.
"""
import os
import random
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from fixture_writers import write_epub
out = sys.argv[1]
small = sys.argv[2:] == ["--small"]
rnd = random.Random(18)
common = "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共风战干接它许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连远资队跟带花快条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步完革深区即求品士转量空甚众技轻程告江语英基派满式李息写呢识极令黄德收脸钱党倒未持取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影失拿网香似斯专石若兵弟谁校读志飞观争究包组造落视济喜离虽坏兴切".replace(" ", "")
punct = "，，，，。。、；：？！"
latin = ["Linux", "Debian", "selection", "2.73", "1,024", "ICU", "Qt", "don\u2019t", "e-book", "UTF-8"]

def sentence(n):
    s = []
    for i in range(n):
        s.append(rnd.choice(common))
        if rnd.random() < 0.02:
            s.append(" " + rnd.choice(latin) + " ")
        if rnd.random() < 0.08:
            s.append(rnd.choice(punct))
    s.append("。")
    if rnd.random() < 0.2:
        return "\u201c" + "".join(s) + "\u201d"
    return "".join(s)

def paragraph(chars):
    return "".join(sentence(rnd.randint(15, 40)) for _ in range(max(1, chars // 30)))

def xhtml(title, body):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
            '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">'
            '<head><title>%s</title><link rel="stylesheet" type="text/css" href="style.css"/></head>'
            '<body>%s</body></html>' % (title, body)).encode()

def chapter_body(title, chars, anchor=None):
    parts = ['<h2%s>%s</h2>' % (' id="%s"' % anchor if anchor else '', title)]
    n = 0
    while n < chars:
        p = paragraph(rnd.randint(150, 400))
        parts.append('<p>%s</p>' % p)
        n += len(p)
    return "".join(parts), n

def epub(path, files, toc):
    # files: [(id, name, bytes)], toc: [(title, href)]
    manifest = "".join('<item id="%s" href="%s" media-type="application/xhtml+xml"/>' % (i, n) for i, n, _ in files)
    spine = "".join('<itemref idref="%s"/>' % i for i, _, _ in files)
    opf = ('<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">%s</dc:identifier><dc:title>%s</dc:title>'
           '<dc:language>zh</dc:language><dc:creator>bench</dc:creator></metadata><manifest>'
           '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
           '<item id="css" href="style.css" media-type="text/css"/>%s</manifest><spine>%s</spine></package>'
           % (os.path.basename(path), os.path.basename(path), manifest, spine)).encode()
    nav = xhtml("toc", '<nav epub:type="toc"><ol>%s</ol></nav>' % "".join('<li><a href="%s">%s</a></li>' % (h, t) for t, h in toc))
    entries = [("mimetype", b"application/epub+zip"),
               ("META-INF/container.xml", b'<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>'),
               ("OEBPS/content.opf", opf), ("OEBPS/nav.xhtml", nav),
               ("OEBPS/style.css", b"p { text-indent: 2em; margin: 0.3em 0; } h2 { text-align: center; }")]
    entries += [("OEBPS/" + n, b) for _, n, b in files]
    write_epub(path, entries)

# English manual: 60 chapters of technical prose
en_sentences = [
    "This manual explains how to install the reader on various flavors of Linux (Debian, Ubuntu, Fedora and Arch).",
    "Open the book from the shelf, then press the button next to the reader selection.",
    "If your device supports the EPUB format, the book opens at once; otherwise convert it first.",
    "Download the installer from https://www.debian.org/distrib/netinst and verify its checksum.",
    "The reference is at https://www.debian.org/doc/manuals/debian-reference/ch02.en.html (see section 2.3).",
    "Settings are kept in ~/.config/folimo/settings.ini and the books in /home/user/.local/share/folimo/books/.",
    "Run ls -l --color=auto in the folder, or apt-get install -y mupdf-tools for the reference renderer.",
    "She said \"it works,\" and closed the lid; the 'simple' case was fixed in version 2.73.",
    "Write to user@example.com (e.g. for help) or open an issue; replies come within 1,024 minutes.",
    "1) Check the cable. 2) Restart the device. 3) The next step is to import your books.",
    "The function foo() returns a value; C++ and Qt 6.4 are required (older versions are not supported).",
    "A \u201cquoted phrase\u201d and a \u2018single\u2019 one\u2014with an em dash\u2014stay together.",
    "Press Ctrl+Alt+T, type sudo dpkg -i folimo_1.0_amd64.deb and wait.",
    "Fonts under /usr/share/fonts/truetype/ are found automatically [1].",
    "Don't remove the cache folder while the reader runs; it's rebuilt on the next start.",
    "Use UTF-8 everywhere: GB18030, Big5 and windows-1252 files are converted on import.",
    "The café menu (\u00e9dition sp\u00e9ciale) lists na\u00efve items!",
    "See RFC 4918 for WebDAV, or read https://example.org/s3/api-reference?lang=en&page=2#signing.",
]
en_words = "the of and to in is for on with as by this that from at are be or an it can your you which".split()

def en_paragraph(n):
    out = []
    while sum(len(x) for x in out) < n:
        if rnd.random() < 0.6:
            out.append(rnd.choice(en_sentences))
        else:
            w = [rnd.choice(en_words) for _ in range(rnd.randint(6, 18))]
            out.append(" ".join(w).capitalize() + rnd.choice([".", ".", ",", ";", "!", "?"]))
    return " ".join(out)

def box_table(rows, cols):
    width = 10
    top = "\u250c" + "\u252c".join(["\u2500" * width] * cols) + "\u2510"
    mid = "\u251c" + "\u253c".join(["\u2500" * width] * cols) + "\u2524"
    bottom = "\u2514" + "\u2534".join(["\u2500" * width] * cols) + "\u2518"
    lines = [top]
    for r in range(rows):
        cells = [(rnd.choice(en_words) + " " + str(rnd.randint(1, 999)))[:width].ljust(width) for _ in range(cols)]
        lines.append("\u2502" + "\u2502".join(cells) + "\u2502")
        lines.append(mid if r + 1 < rows else bottom)
    return "<pre>" + "\n".join(lines) + "</pre>"

def en_chapter(title, chars, anchor=None):
    parts = ['<h2%s>%s</h2>' % (' id="%s"' % anchor if anchor else '', title)]
    n = 0
    while n < chars:
        k = rnd.random()
        if k < 0.1:
            items = "".join("<li>%s</li>" % rnd.choice(en_sentences) for _ in range(rnd.randint(2, 5)))
            parts.append("<ul>%s</ul>" % items)
            n += len(items)
        elif k < 0.15:
            t = box_table(rnd.randint(2, 6), rnd.randint(2, 4))
            parts.append(t)
            n += len(t)
        else:
            p = en_paragraph(rnd.randint(200, 700))
            parts.append("<p>%s</p>" % p.replace("&", "&amp;"))
            n += len(p)
    return "".join(parts), n


def onefile_body(total, sections_out):
    parts, n, c = [], 0, 0
    while n < total:
        c += 1
        parts.append('<h2 id="s%d">%d. Section %d \u7b2c%d\u8282</h2>' % (c, c, c, c))
        sections_out.append(("Section %d" % c, "whole.xhtml#s%d" % c))
        for _ in range(12):
            k = rnd.random()
            if k < 0.25:
                t = box_table(rnd.randint(3, 8), rnd.randint(2, 5))
                parts.append(t); n += len(t)
            elif k < 0.6:
                p = en_paragraph(rnd.randint(300, 900))
                parts.append("<p>%s</p>" % p.replace("&", "&amp;")); n += len(p)
            else:
                p = paragraph(rnd.randint(200, 600))
                parts.append("<p>%s</p>" % p); n += len(p)
    return "".join(parts), n

if small:
    rnd.seed(37)
    files = []
    for c in range(12):
        body, _ = chapter_body("第%d章" % (c + 1), 2500)
        files.append(("c%d" % c, "c%03d.xhtml" % c, xhtml("c%d" % c, body)))
    epub(os.path.join(out, "pagebreak-novel.epub"), files, [("第%d章" % (c + 1), "c%03d.xhtml" % c) for c in range(12)])
    files = []
    for c in range(8):
        body, _ = en_chapter("Chapter %d" % (c + 1), 3000)
        files.append(("m%d" % c, "m%03d.xhtml" % c, xhtml("m%d" % c, body)))
    epub(os.path.join(out, "pagebreak-manual.epub"), files, [("Chapter %d" % (c + 1), "m%03d.xhtml" % c) for c in range(8)])
    toc = []
    body, _ = onefile_body(40000, toc)
    epub(os.path.join(out, "pagebreak-onefile.epub"), [("w", "whole.xhtml", xhtml("whole", body))], toc)
    sys.exit(0)

# 132 chapters, ~0.76 M characters
files, toc, total = [], [], 0
for c in range(132):
    body, n = chapter_body("第%d章" % (c + 1), 5750)
    total += n
    files.append(("c%d" % c, "c%03d.xhtml" % c, xhtml("c%d" % c, body)))
    toc.append(("第%d章" % (c + 1), "c%03d.xhtml" % c))
epub(os.path.join(out, "book132.epub"), files, toc)
print("book132 chars", total)

# one long chapter
body, n = chapter_body("长章", 480000)
epub(os.path.join(out, "longchapter.epub"), [("c0", "long.xhtml", xhtml("long", body))], [("长章", "long.xhtml")])
print("long chars", n)

# 40 chapters in one xhtml
parts, toc, total = [], [], 0
for c in range(40):
    b, n = chapter_body("第%d章" % (c + 1), 13500, "ch%d" % c)
    parts.append(b); total += n
    toc.append(("第%d章" % (c + 1), "whole.xhtml#ch%d" % c))
epub(os.path.join(out, "whole40.epub"), [("w", "whole.xhtml", xhtml("whole", "".join(parts)))], toc)
print("whole chars", total)

# TXT novel of ~1,000,056 characters
lines, n, ch = [], 0, 0
while n < 1000000:
    if n >= ch * 8000:
        ch += 1
        t = "第%d章 风起" % ch
        lines.append(t); n += len(t) + 1
    p = "\u3000\u3000" + paragraph(300)
    lines.append(p); n += len(p) + 1
text = "\n".join(lines) + "\n"
# a few characters only GB18030 encodes
text = text.replace("风起", "风起\u20ac\u2e81", 50)
open(os.path.join(out, "novel-utf8.txt"), "w", encoding="utf-8").write(text)
open(os.path.join(out, "novel-gb18030.txt"), "wb").write(text.encode("gb18030"))
open(os.path.join(out, "novel-big5.txt"), "wb").write(text.replace("\u20ac\u2e81", "").encode("big5", errors="ignore"))
print("novel chars", len(text))

files, toc, total = [], [], 0
for c in range(60):
    body, n = en_chapter("Chapter %d" % (c + 1), 6000)
    total += n
    files.append(("m%d" % c, "m%03d.xhtml" % c, xhtml("m%d" % c, body)))
    toc.append(("Chapter %d" % (c + 1), "m%03d.xhtml" % c))
epub(os.path.join(out, "manual-en.epub"), files, toc)
print("manual chars", total)

# One-file manual: about 550,000 graphemes in one XHTML, box-drawn tables, Chinese and Latin text
toc = []
body, n = onefile_body(550000, toc)
epub(os.path.join(out, "onefile.epub"), [("w", "whole.xhtml", xhtml("whole", body))], toc)
print("onefile chars", n)

# One normal chapter of about 50,000 graphemes
body, n = chapter_body("五万字", 50000)
epub(os.path.join(out, "chapter50k.epub"), [("c0", "c.xhtml", xhtml("c", body))], [("五万字", "c.xhtml")])
print("chapter50k chars", n)

# One long chapter of about 300,000 characters (read-aloud's cold start)
body, n = chapter_body("三十万字", 300000)
epub(os.path.join(out, "chapter300k.epub"), [("c0", "c.xhtml", xhtml("c", body))], [("三十万字", "c.xhtml")])
print("chapter300k chars", n)
