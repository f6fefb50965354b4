// Draws a receiver report from the JSON the driver's host program wrote into
// the page. Figures come computed; this script only lays them out and draws.
'use strict';

const started = performance.now();
const errors = [];
window.addEventListener('error', (event) => errors.push(String(event.message)));

const SYSTEM_COLOURS = {
  GPS: '#1f6fd1', GLONASS: '#d1342f', Galileo: '#2e9e4f', BeiDou: '#e08a12',
  QZSS: '#8a4fd1', SBAS: '#7a7f88', NavIC: '#8c5a33', other: '#444444',
};
const CLASS_COLOURS = ['#9aa3ad', '#e0a412', '#1f6fd1', '#17a2a2', '#8a4fd1', '#2e9e4f', '#8c5a33'];

function text(value, digits, unit) {
  if (value === null || value === undefined || Number.isNaN(value)) return 'n/a';
  const shown = typeof value === 'number' && digits !== undefined ? value.toFixed(digits) : String(value);
  return unit ? `${shown} ${unit}` : shown;
}

// Centimetres matter to an RTK receiver: millimetres shown below a decimetre.
function metres(value) {
  return `${value.toFixed(value < 0.1 ? 3 : 2)} m`;
}

function duration(seconds) {
  if (seconds === null || seconds === undefined) return 'n/a';
  if (seconds < 120) return `${seconds.toFixed(seconds < 10 ? 2 : 1)} s`;
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = Math.round(seconds % 60);
  return h > 0 ? `${h} h ${m} min ${s} s` : `${m} min ${s} s`;
}

function addRow(table, label, value, id) {
  const row = table.insertRow();
  const th = document.createElement('th');
  th.textContent = label;
  row.appendChild(th);
  const td = row.insertCell();
  td.textContent = value;
  if (id) td.id = id;
}

// A row of a figures table: its name, then its numbers, right-aligned.
function tableRow(table, data, name, numbers) {
  const row = document.querySelector(`${table} tbody`).insertRow();
  Object.assign(row.dataset, data);
  row.insertCell().textContent = name;
  for (const value of numbers) {
    const cell = row.insertCell();
    cell.textContent = value;
    cell.className = 'number';
  }
}

function clockOf(seriesInfo) {
  // A tick's label: the UTC time of day of a point t seconds from the start.
  return (t) => {
    const ms = seriesInfo.start_ms + Math.round(t * 1000);
    const day = ((ms % 86400000) + 86400000) % 86400000;
    const hh = String(Math.floor(day / 3600000)).padStart(2, '0');
    const mm = String(Math.floor(day / 60000) % 60).padStart(2, '0');
    const ss = String(Math.floor(day / 1000) % 60).padStart(2, '0');
    return `${hh}:${mm}:${ss}`;
  };
}

function summary(data) {
  const s = data.summary;
  document.getElementById('subtitle').textContent =
    `${s.profile === 'unit' ? "The unit's profile" : 'Standard profile'} · ${s.start || 'no time'} to ${s.end || 'no time'} UTC`;
  const table = document.getElementById('summary-table');
  addRow(table, 'Source', s.source, 'figure-source');
  if (s.firmware) addRow(table, 'Firmware', s.firmware, 'figure-firmware');
  addRow(table, 'Talkers', s.talkers.join(', ') || 'none', 'figure-talkers');
  addRow(table, 'Constellations', s.constellations.join(', ') || 'none', 'figure-constellations');
  addRow(table, 'Start (UTC)', s.start || 'n/a', 'figure-start');
  addRow(table, 'End (UTC)', s.end || 'n/a', 'figure-end');
  addRow(table, 'Duration', duration(s.duration_s), 'figure-duration');
  addRow(table, 'Update rate', text(s.rate_hz, 2, 'Hz'), 'figure-rate');
  addRow(table, 'Epochs', String(s.epochs), 'figure-epochs');
  addRow(table, 'Epochs with a fix', String(s.fixes), 'figure-fixes');
  addRow(table, 'Time to first fix', s.ttff_s === null ? 'no fix' : `${duration(s.ttff_s)} from ${s.ttff_from}`, 'figure-ttff');
  addRow(table, 'Longest stretch without a fix',
    s.longest_gap_s > 0 ? `${duration(s.longest_gap_s)} from ${s.longest_gap_from}` : 'none', 'figure-gap');
  addRow(table, 'Satellites heard', String(s.satellites), 'figure-satellites');
  addRow(table, 'Lines refused: checksum', String(s.refused.checksum), 'figure-refused-checksum');
  addRow(table, 'Lines refused: framing', String(s.refused.frame), 'figure-refused-frame');
  addRow(table, 'Lines refused: fields', String(s.refused.fields), 'figure-refused-fields');
  addRow(table, 'Lines without a sentence', String(s.lines_other), 'figure-lines-other');
  addRow(table, 'Fixes missed by the reader', String(s.overwritten), 'figure-overwritten');
  if (s.frames.ubx > 0 || s.frames.rtcm3 > 0) {
    addRow(table, 'Binary frames: UBX', String(s.frames.ubx), 'figure-frames-ubx');
    addRow(table, 'Binary frames: RTCM3', String(s.frames.rtcm3), 'figure-frames-rtcm3');
  }

  for (const c of s.classes) {
    tableRow('#classes-table', { fix: c.name }, c.name, [String(c.count), `${c.share.toFixed(1)} %`]);
  }
  for (const n of s.sentences) {
    tableRow('#sentences-table', { sentence: n.name }, n.name, [String(n.count)]);
  }
  document.getElementById('no-fix').hidden = s.fixes > 0;
}

const BASE_OPTIONS = {
  animation: false,
  responsive: true,
  maintainAspectRatio: false,
  normalized: true,
  plugins: { legend: { position: 'bottom', labels: { boxWidth: 12 } } },
};

// The half width of a square view holding every point, a round number of metres.
function squareRange(points, least = 0.5) {
  let reach = least;
  for (const p of points) reach = Math.max(reach, Math.abs(p[0]), Math.abs(p[1]));
  reach *= 1.05;
  const power = Math.pow(10, Math.floor(Math.log10(reach)));
  return [1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10].map((m) => m * power).find((v) => v >= reach);
}

function circle(radius, steps = 96) {
  const points = [];
  for (let i = 0; i <= steps; i++) {
    const a = (2 * Math.PI * i) / steps;
    points.push({ x: radius * Math.cos(a), y: radius * Math.sin(a) });
  }
  return points;
}

function trackCharts(data) {
  const t = data.track;
  const note = document.getElementById('track-note');
  if (t.positions === 0) {
    note.textContent = 'No position in this run.';
  } else {
    note.textContent = `${t.positions} positions around ${t.mean.latitude.toFixed(6)}°, ${t.mean.longitude.toFixed(6)}°` +
      (t.standing ? ': the receiver stood still.' : '.') +
      (t.points.length < t.positions ? ` Every ${Math.ceil(t.positions / t.points.length)}th is drawn.` : '');
  }
  const reach = squareRange(t.points);
  const byClass = t.classes.map((name, k) => ({
    label: name,
    data: t.points.filter((p) => p[2] === k).map((p) => ({ x: p[0], y: p[1] })),
    backgroundColor: CLASS_COLOURS[k],
    borderColor: CLASS_COLOURS[k],
    pointRadius: 2,
    showLine: false,
  })).filter((d) => d.data.length > 0);
  const axes = (unit) => ({
    x: { type: 'linear', min: -reach, max: reach, title: { display: true, text: `east (${unit})` } },
    y: { type: 'linear', min: -reach, max: reach, title: { display: true, text: `north (${unit})` } },
  });
  new Chart(document.getElementById('track-chart'), {
    type: 'scatter',
    data: { datasets: byClass },
    options: { ...BASE_OPTIONS, maintainAspectRatio: true, aspectRatio: 1, scales: axes('m'),
      plugins: BASE_OPTIONS.plugins },
    plugins: [scaleBar, northArrow],
  });
  if (!t.standing) return;
  const figure = document.getElementById('scatter-figure');
  figure.hidden = false;
  document.getElementById('scatter-caption').textContent =
    `Scatter around the mean: CEP50 ${metres(t.cep50)}, CEP95 ${metres(t.cep95)}, 2DRMS ${metres(t.drms2)}`;
  const rings = [['CEP50', t.cep50, '#2e9e4f'], ['CEP95', t.cep95, '#e08a12'], ['2DRMS', t.drms2, '#d1342f']];
  const scatterReach = squareRange([...t.points.filter((p) => Math.hypot(p[0], p[1]) <= 3 * t.drms2),
    [t.drms2 * 1.1, 0]], 0.005);
  new Chart(document.getElementById('scatter-chart'), {
    type: 'scatter',
    data: {
      datasets: [
        { label: 'positions', data: t.points.map((p) => ({ x: p[0], y: p[1] })), pointRadius: 1.5,
          backgroundColor: 'rgba(31,111,209,0.45)', borderColor: 'rgba(31,111,209,0.45)' },
        ...rings.map(([name, r, colour]) => ({
          label: `${name} ${metres(r)}`, data: circle(r), showLine: true, pointRadius: 0,
          borderColor: colour, borderWidth: 1.5, fill: false,
        })),
      ],
    },
    options: { ...BASE_OPTIONS, maintainAspectRatio: true, aspectRatio: 1,
      scales: {
        x: { type: 'linear', min: -scatterReach, max: scatterReach, title: { display: true, text: 'east (m)' } },
        y: { type: 'linear', min: -scatterReach, max: scatterReach, title: { display: true, text: 'north (m)' } },
      } },
  });
}

// A bar of a round length in the chart's lower left corner.
const scaleBar = {
  id: 'scaleBar',
  afterDraw(chart) {
    const x = chart.scales.x;
    const span = x.max - x.min;
    const target = span / 5;
    const power = Math.pow(10, Math.floor(Math.log10(target)));
    const length = [1, 2, 5, 10].map((m) => m * power).filter((v) => v <= target).pop() || power;
    const pixels = x.getPixelForValue(x.min + length) - x.getPixelForValue(x.min);
    const { ctx, chartArea } = chart;
    const left = chartArea.left + 12;
    const bottom = chartArea.bottom - 14;
    ctx.save();
    ctx.strokeStyle = '#1d2430';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(left, bottom - 4);
    ctx.lineTo(left, bottom);
    ctx.lineTo(left + pixels, bottom);
    ctx.lineTo(left + pixels, bottom - 4);
    ctx.stroke();
    ctx.fillStyle = '#1d2430';
    ctx.font = '11px sans-serif';
    ctx.fillText(length >= 1000 ? `${length / 1000} km` : `${length} m`, left, bottom - 7);
    ctx.restore();
  },
};

const northArrow = {
  id: 'northArrow',
  afterDraw(chart) {
    const { ctx, chartArea } = chart;
    const x = chartArea.right - 18;
    const y = chartArea.top + 10;
    ctx.save();
    ctx.fillStyle = '#1d2430';
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x - 6, y + 16);
    ctx.lineTo(x, y + 12);
    ctx.lineTo(x + 6, y + 16);
    ctx.closePath();
    ctx.fill();
    ctx.font = 'bold 11px sans-serif';
    ctx.textAlign = 'center';
    ctx.fillText('N', x, y + 28);
    ctx.restore();
  },
};

function svg(name, attributes, parent) {
  const element = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [k, v] of Object.entries(attributes)) element.setAttribute(k, v);
  parent.appendChild(element);
  return element;
}

function skyPlot(data) {
  const plot = document.getElementById('sky-plot');
  const place = (az, el) => {
    const r = ((90 - el) / 90) * 100;
    const a = (az * Math.PI) / 180;
    return [r * Math.sin(a), -r * Math.cos(a)];
  };
  for (const el of [0, 30, 60]) {
    svg('circle', { class: 'ring', cx: 0, cy: 0, r: ((90 - el) / 90) * 100 }, plot);
    svg('text', { x: 2, y: -((90 - el) / 90) * 100 + 7 }, plot).textContent = `${el}°`;
  }
  svg('line', { class: 'ring', x1: -100, y1: 0, x2: 100, y2: 0 }, plot);
  svg('line', { class: 'ring', x1: 0, y1: -100, x2: 0, y2: 100 }, plot);
  for (const [label, x, y] of [['N', 0, -104], ['E', 106, 2], ['S', 0, 110], ['W', -106, 2]]) {
    const t = svg('text', { x, y, 'text-anchor': 'middle' }, plot);
    t.textContent = label;
  }
  const counts = {};
  for (const sat of data.sky.satellites) {
    const colour = SYSTEM_COLOURS[sat.system] || SYSTEM_COLOURS.other;
    counts[sat.system] = (counts[sat.system] || 0) + 1;
    // A path in pieces: used stretches solid, unused dashed, a new pass apart.
    let piece = [];
    let pieceUsed = null;
    const flush = () => {
      if (piece.length > 1) {
        svg('polyline', {
          points: piece.map((p) => p.join(',')).join(' '), fill: 'none', stroke: colour,
          'stroke-width': pieceUsed ? 1.6 : 0.8, 'stroke-dasharray': pieceUsed ? '' : '2 1.5',
          'stroke-opacity': pieceUsed ? 0.9 : 0.6, 'data-used': pieceUsed ? '1' : '0',
        }, plot);
      }
    };
    let last = null;
    for (const [az, el, used] of sat.path) {
      const p = place(az, el);
      const jump = last && Math.hypot(p[0] - last[0], p[1] - last[1]) > 25;
      if (pieceUsed === null || jump || Boolean(used) !== pieceUsed) {
        flush();
        piece = jump || pieceUsed === null ? [] : [last];
        pieceUsed = Boolean(used);
      }
      piece.push(p);
      last = p;
    }
    flush();
    const [az, el, used] = sat.path[sat.path.length - 1];
    const [x, y] = place(az, el);
    const dot = svg('circle', { cx: x, cy: y, r: 3, stroke: colour, 'stroke-width': 1,
      fill: used ? colour : '#ffffff', class: 'satellite', 'data-label': sat.label }, plot);
    svg('title', {}, dot).textContent = `${sat.label} (${sat.system})${used ? ', used' : ''}`;
    const label = svg('text', { x: x + 4, y: y - 3 }, plot);
    label.textContent = sat.label;
  }
  const legend = document.getElementById('sky-legend');
  for (const [system, n] of Object.entries(counts)) {
    const row = document.createElement('div');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = SYSTEM_COLOURS[system] || SYSTEM_COLOURS.other;
    row.appendChild(swatch);
    row.appendChild(document.createTextNode(`${system}: ${n} satellite${n === 1 ? '' : 's'}`));
    legend.appendChild(row);
  }
  const how = document.createElement('div');
  how.textContent = 'Solid: used in the fix · dashed: seen, not used · dot: last place (filled: used)';
  legend.appendChild(how);
}

function snrBars(id, entries, outlineUnused) {
  new Chart(document.getElementById(id), {
    type: 'bar',
    data: {
      labels: entries.map((e) => e.label),
      datasets: [{
        label: 'SNR (dB-Hz)',
        data: entries.map((e) => e.snr),
        backgroundColor: entries.map((e) => (outlineUnused && !e.used ? '#ffffff' : SYSTEM_COLOURS[e.system] || SYSTEM_COLOURS.other)),
        borderColor: entries.map((e) => SYSTEM_COLOURS[e.system] || SYSTEM_COLOURS.other),
        borderWidth: 1.5,
      }],
    },
    options: { ...BASE_OPTIONS, plugins: { legend: { display: false } },
      scales: { y: { min: 0, suggestedMax: 55, title: { display: true, text: 'dB-Hz' } }, x: { ticks: { autoSkip: false, font: { size: 9 } } } } },
  });
}

function signalCharts(data) {
  const s = data.signals;
  snrBars('snr-last-chart', s.last, true);
  snrBars('snr-average-chart', s.average, false);
  const most = s.snr_elevation.reduce((m, p) => Math.max(m, p[2]), 1);
  new Chart(document.getElementById('snr-elevation-chart'), {
    type: 'bubble',
    data: { datasets: [{ label: 'observations', data: s.snr_elevation.map((p) => ({ x: p[0], y: p[1], r: 1 + 4 * Math.sqrt(p[2] / most) })),
      backgroundColor: 'rgba(31,111,209,0.35)', borderColor: 'rgba(31,111,209,0.6)' }] },
    options: { ...BASE_OPTIONS, plugins: { legend: { display: false } },
      scales: { x: { type: 'linear', min: 0, max: 90, title: { display: true, text: 'elevation (°)' } },
        y: { min: 0, suggestedMax: 55, title: { display: true, text: 'SNR (dB-Hz)' } } } },
  });
}

function timeChart(id, series, datasets, yTitle) {
  const clock = clockOf(series);
  new Chart(document.getElementById(id), {
    type: 'line',
    data: { datasets },
    options: { ...BASE_OPTIONS, parsing: false, spanGaps: false,
      elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
      scales: {
        x: { type: 'linear', title: { display: true, text: 'UTC' }, ticks: { callback: clock, maxTicksLimit: 10 } },
        y: { title: { display: true, text: yTitle } },
      },
      plugins: { ...BASE_OPTIONS.plugins, tooltip: { callbacks: { title: (items) => clock(items[0].parsed.x) } } } },
  });
}

function points(t, values) {
  return t.map((x, i) => ({ x, y: values[i] }));
}

function timeCharts(data) {
  const s = data.series;
  const satellites = [];
  for (const sys of s.systems) {
    const colour = SYSTEM_COLOURS[sys.system] || SYSTEM_COLOURS.other;
    satellites.push({ label: `${sys.system} seen`, data: points(s.t, sys.seen), borderColor: colour, borderWidth: 1, borderDash: [3, 2] });
    satellites.push({ label: `${sys.system} used`, data: points(s.t, sys.used), borderColor: colour, borderWidth: 2.2 });
  }
  if (s.systems.length === 0) {
    satellites.push({ label: 'seen', data: points(s.t, s.seen), borderColor: '#7a7f88', borderWidth: 1 });
  }
  if (s.systems.length !== 1) {
    satellites.push({ label: 'all used', data: points(s.t, s.used), borderColor: '#1d2430', borderWidth: 1.2 });
  }
  timeChart('satellites-chart', s, satellites, 'satellites');
  timeChart('dop-chart', s, [
    { label: 'HDOP', data: points(s.t, s.hdop), borderColor: '#1f6fd1' },
    { label: 'PDOP', data: points(s.t, s.pdop), borderColor: '#e08a12' },
  ], 'DOP');
  timeChart('speed-chart', s, [{ label: 'speed', data: points(s.t, s.speed), borderColor: '#2e9e4f' }], 'm/s');
  timeChart('altitude-chart', s, [{ label: 'altitude', data: points(s.t, s.altitude), borderColor: '#8a4fd1' }], 'm');
}

function correctionsSection(data) {
  const s = data.series;
  if (!s.correction_age) return;
  document.getElementById('corrections-section').hidden = false;
  const clock = clockOf(s);
  const names = s.fix_classes;
  new Chart(document.getElementById('corrections-chart'), {
    type: 'line',
    data: { datasets: [
      { label: 'correction age (s)', data: points(s.t, s.correction_age), borderColor: '#e08a12', yAxisID: 'y' },
      { label: 'fix', data: points(s.t, s.fix), borderColor: '#2e9e4f', stepped: true, yAxisID: 'fix' },
    ] },
    options: { ...BASE_OPTIONS, parsing: false, spanGaps: false,
      elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
      scales: {
        x: { type: 'linear', title: { display: true, text: 'UTC' }, ticks: { callback: clock, maxTicksLimit: 10 } },
        y: { position: 'left', min: 0, title: { display: true, text: 's' } },
        fix: { position: 'right', min: 0, max: names.length - 2, grid: { drawOnChartArea: false },
          ticks: { stepSize: 1, callback: (v) => names[v] || '' } },
      },
      plugins: { ...BASE_OPTIONS.plugins, tooltip: { callbacks: { title: (items) => clock(items[0].parsed.x),
        label: (item) => (item.dataset.yAxisID === 'fix' ? `fix: ${names[item.parsed.y]}`
          : `correction age: ${item.parsed.y} s`) } } } },
  });
}

function clockSection(data) {
  const c = data.time;
  if (!c) return;
  document.getElementById('clock-section').hidden = false;
  const measured = c.by_pps === c.samples ? 'after each PPS edge'
    : c.by_pps > 0 ? `after the PPS edge (${c.by_pps} of ${c.samples}) or by the local clock` : 'by the local clock';
  const applied = c.applied === 'none' ? 'none applied yet (not learned)'
    : `${text(c.applied_ms, 3, 'ms')} ${c.applied}`;
  document.getElementById('clock-note').textContent =
    `${c.samples} trusted epochs, measured ${measured}: first byte ${text(c.mean_ms, 3, 'ms')} after the second, ` +
    `jitter ${text(c.jitter_ms, 3, 'ms')}. Offset: ${applied}. ` +
    `PPS edges seen ${c.pps_edges}, paired ${c.pps_paired}. Epochs held (no fix, no date, time not yet consistent): ${c.held}.`;
  const labels = c.bins.counts.map((_, i) => (c.bins.from_ms + i * c.bins.width_ms).toFixed(c.bins.width_ms < 1.5 ? 0 : 1));
  new Chart(document.getElementById('delay-histogram-chart'), {
    type: 'bar',
    data: { labels, datasets: [{ label: 'epochs', data: c.bins.counts, backgroundColor: 'rgba(31,111,209,0.6)' }] },
    options: { ...BASE_OPTIONS, plugins: { legend: { display: false } },
      scales: { x: { title: { display: true, text: 'ms after the second' } }, y: { title: { display: true, text: 'epochs' } } } },
  });
  const series = { start_ms: data.series.start_ms, dated: data.series.dated };
  const datasets = [{ label: 'delay', data: points(c.t, c.after_ms), borderColor: '#1f6fd1', showLine: false,
    pointRadius: 1.5 }];
  if (c.applied !== 'none') {
    datasets.push({ label: 'offset applied', data: c.t.map((x) => ({ x, y: c.applied_ms })), borderColor: '#e08a12' });
  }
  timeChart('delay-chart', series, datasets, 'ms');
}

function main() {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  summary(data);
  for (const draw of [trackCharts, skyPlot, signalCharts, timeCharts, correctionsSection, clockSection]) {
    try {
      draw(data);
    } catch (error) {
      errors.push(`${draw.name}: ${error.message}`);
    }
  }
  document.getElementById('footer').textContent =
    `Made by nqx-vdd from the driver's records. Charts: Chart.js ${Chart.version} (MIT licence).`;
}

try {
  main();
} catch (error) {
  errors.push(String(error && error.message));
}
// What a browser test reads back from the page once it is drawn.
const status = document.getElementById('script-errors');
status.textContent = errors.join('\n');
document.body.dataset.errors = String(errors.length);
document.body.dataset.drawMs = String(Math.round(performance.now() - started));
document.body.dataset.drawn = 'yes';
