# SPDX-License-Identifier: MIT
"""A page that loads like a real workspace, for bench/program_startup.py --page heavy: an app
shell with the green block the screen watch looks for, about 400 KB of script in three files
that build a few thousand DOM nodes (a sidebar, a table of campaigns, a feed of cards), two web
fonts, a dozen images and a burst of 24 XHR requests at start, whose answers fill the cards.
The page reports its `load` like the small one, with what it built. Everything is made here, the
same bytes on every run; the fonts are Debian's DejaVu files (fonts-dejavu-core)."""
import json
import os
import struct
import zlib

FONTS = {
    '/assets/serif.ttf': '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf',
    '/assets/mono.ttf': '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf',
}
IMAGES = 12
XHR_BURST = 24
ROWS = 600          # table rows, 7 cells each
CARDS = 240         # feed cards, 5 nodes each

SHELL = """<!doctype html><html><head><meta charset="utf-8"><title>orlune workspace</title>
<style>
@font-face{font-family:"Workspace Serif";src:url(/assets/serif.ttf) format("truetype");font-display:swap}
@font-face{font-family:"Workspace Mono";src:url(/assets/mono.ttf) format("truetype");font-display:swap}
html,body{margin:0;background:#080809;color:#f2f0ea;font-family:"Workspace Serif",serif}
header{display:flex;align-items:center;gap:16px;padding:8px 16px;background:#101014}
#block{width:240px;height:120px;background:#3fb885;margin:40px}
#app{display:grid;grid-template-columns:220px 1fr 320px;gap:12px;padding:0 16px}
nav a{display:block;padding:3px 0;color:#b8b4aa;text-decoration:none}
table{border-collapse:collapse;font-family:"Workspace Mono",monospace;font-size:12px}
td{padding:2px 6px;border-bottom:1px solid #222}
.card{border:1px solid #2a2a30;border-radius:6px;margin:6px 0;padding:6px}
.card img{width:48px;height:48px;float:left;margin-right:8px}
</style>
<script src="/assets/vendor.js" defer></script>
<script src="/assets/components.js" defer></script>
<script src="/assets/app.js" defer></script>
</head><body><header><h1>orlune</h1><span>Workspace</span></header>
<div id="block"></div>
<div id="app"><nav id="nav"></nav><main><table id="table"></table></main><aside id="feed"></aside></div>
</body></html>"""


def png(width, height, seed):
    """A truecolour PNG of a gradient that differs by `seed`."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(((x * 255 // width + seed * 37) & 255, (y * 255 // height + seed * 11) & 255,
                           ((x ^ y) + seed * 53) & 255))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b''))


def vendor_script():
    """About 200 KB: a library of small formatting and data functions, as a bundled vendor file
    would have, all parsed and most of them run once."""
    parts = ['"use strict";\nwindow.vendor = {};\n']
    for i in range(900):
        parts.append(
            'vendor.f%d = function (value, options) {\n'
            '  const scale = (options && options.scale) || %d;\n'
            '  let text = String(Math.round(value * scale) / scale);\n'
            '  if (text.length < %d) text = text.padStart(%d, "0");\n'
            '  return text.replace(/(\\d)(?=(\\d{3})+$)/g, "$1,") + "%s";\n'
            '};\n' % (i, 10 + i % 7, 3 + i % 5, 3 + i % 5, 'abcdefgh'[i % 8]))
    parts.append('vendor.warm = function () { let n = 0; for (const k in vendor) '
                 'if (k[0] === "f") n += vendor[k](n % 97, {scale: 10}).length; return n; };\n')
    return ''.join(parts).encode()


def components_script():
    """About 150 KB: components that build the nodes."""
    parts = ['"use strict";\nwindow.components = {};\n']
    for i in range(500):
        parts.append(
            'components.c%d = function (parent, data) {\n'
            '  const cell = document.createElement("td");\n'
            '  cell.textContent = vendor.f%d(data.value + %d, {scale: %d});\n'
            '  cell.title = "component %d " + data.name;\n'
            '  parent.appendChild(cell);\n'
            '  return cell;\n'
            '};\n' % (i, (i * 7) % 900, i, 10 + i % 3, i))
    return ''.join(parts).encode()


def app_script():
    """The application: navigation, the table, the feed, the XHR burst, then the report."""
    return (""""use strict";
(function () {
  vendor.warm();
  const nav = document.getElementById('nav');
  for (let i = 0; i < 60; i++) {
    const link = document.createElement('a');
    link.href = '#section-' + i;
    link.textContent = 'Section ' + i;
    nav.appendChild(link);
  }
  const table = document.getElementById('table');
  for (let r = 0; r < %(rows)d; r++) {
    const row = document.createElement('tr');
    for (let c = 0; c < 7; c++)
      components['c' + ((r * 7 + c) %% 500)](row, {value: r * c, name: 'campaign ' + r});
    table.appendChild(row);
  }
  const feed = document.getElementById('feed');
  const cards = [];
  for (let i = 0; i < %(cards)d; i++) {
    const card = document.createElement('div');
    card.className = 'card';
    const image = document.createElement('img');
    image.src = '/assets/image-' + (i %% %(images)d) + '.png';
    image.alt = '';
    const title = document.createElement('b');
    title.textContent = 'Post ' + i;
    const text = document.createElement('p');
    text.textContent = '...';
    card.append(image, title, document.createElement('br'), text);
    feed.appendChild(card);
    cards.push(text);
  }
  let answered = 0;
  for (let i = 0; i < %(burst)d; i++) {
    const request = new XMLHttpRequest();
    request.open('GET', '/api/items/' + i);
    request.onload = function () {
      const items = JSON.parse(request.responseText).items;
      for (let k = 0; k < items.length; k++) {
        const target = cards[(i * items.length + k) %% cards.length];
        if (target) target.textContent = items[k].text;
      }
      answered++;
    };
    request.send();
  }
  window.addEventListener('load', function () {
    fetch('/report', {method: 'POST', body: JSON.stringify({
      path: location.pathname, nodes: document.getElementsByTagName('*').length, answered: answered,
      fonts: document.fonts ? document.fonts.size : -1})});
  });
})();
""" % {'rows': ROWS, 'cards': CARDS, 'images': IMAGES, 'burst': XHR_BURST}).encode()


def api_answer(index):
    return json.dumps({'items': [{'id': index * 10 + k, 'text': 'Item %d.%d: %s' % (index, k, 'x' * (40 + k))}
                                 for k in range(10)]}).encode()


def resources():
    """{path: (content type, bytes)} of everything the page asks for, /login first."""
    table = {'/login': ('text/html; charset=utf-8', SHELL.encode())}
    table['/assets/vendor.js'] = ('text/javascript', vendor_script())
    table['/assets/components.js'] = ('text/javascript', components_script())
    table['/assets/app.js'] = ('text/javascript', app_script())
    for path, source in FONTS.items():
        if not os.path.exists(source):
            raise SystemExit('%s is missing (Debian package fonts-dejavu-core)' % source)
        with open(source, 'rb') as font:
            table[path] = ('font/ttf', font.read())
    for i in range(IMAGES):
        table['/assets/image-%d.png' % i] = ('image/png', png(96, 96, i))
    for i in range(XHR_BURST):
        table['/api/items/%d' % i] = ('application/json', api_answer(i))
    return table


if __name__ == '__main__':
    for path, (kind, data) in resources().items():
        print('%-24s %-26s %8d bytes' % (path, kind, len(data)))
    everything = resources()
    print('script %d KB, all %d KB' % (sum(len(d) for p, (k, d) in everything.items() if p.endswith('.js')) // 1024,
                                      sum(len(d) for k, d in everything.values()) // 1024))
