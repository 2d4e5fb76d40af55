// The console page: the service's version and terminals from the REST API, the live
// operator lines and firmware progress from the local broker's websocket.
'use strict';
(function () {
  // The REST API: "?api=host:port" on the address, else the one the operator saved,
  // else port 8081 of the console's own host.
  const query = new URLSearchParams(location.search).get('api');
  const api = query || localStorage.getItem('vdr.api') || location.hostname + ':8081';
  const apiBase = /^https?:\/\//.test(api) ? api.replace(/\/$/, '') : 'http://' + api;
  const maxLines = 200;

  const kinds = { 4: '房间', 7: '房间', 10: '区域', 12: '房间', 13: '浴区', 5: '钟房', 6: '钟房', 8: '卫生间',
                  9: '鞋吧', 16: '发牌台', 17: '收牌台', 18: '餐厅' };
  const transfers = ['终端主程序', '子模块固件', '终端配置文件', '子模块固件(V2)', '模块镜像(V3)', '配置镜像(V3)'];

  const $ = (id) => document.getElementById(id);

  // The data of a REST reply envelope; a refusal becomes an error with its text.
  async function getData(path) {
    const reply = await fetch(apiBase + path);
    const body = await reply.json();
    if (body.code !== 200) throw new Error(typeof body.data === 'string' ? body.data : body.msg);
    return body.data;
  }

  function showError(text) {
    $('api-error').textContent = text;
  }

  async function loadVersion() {
    try {
      $('version').textContent = await getData('/version');
    } catch (e) {
      showError('接口 ' + apiBase + ' 无法访问: ' + e.message);
    }
  }

  // The page's two links to the service: the REST API (answered at the last call or not)
  // and the live lines' websocket. The title's dot is green only while both are up.
  let restUp = null;  // null: no answer yet
  let wsState = 'connecting';
  function showDot() {
    const state = restUp === false || wsState === 'closed' ? 'closed' : restUp && wsState === 'live' ? 'live' : 'connecting';
    $('dot').dataset.state = state;
    $('dot').title = { connecting: '连接中…', live: '已连接', closed: '已断开' }[state];
  }

  // The channel indexes (0, 1) that are connected on some adapter or gateway; a terminal
  // is shown on a channel that is down only when no channel of its index is up.
  function upChannels(devices) {
    const up = new Set();
    for (const d of devices || []) {
      if (d.num1State) up.add('0');
      if (d.num2State) up.add('1');
    }
    return up;
  }

  // The service no longer answers: what the list says is no longer known.
  function markUnknown() {
    for (const tr of $('terminals').rows) {
      tr.className = 'unknown';
      tr.cells[3].textContent = '未知';
    }
  }

  async function loadTerminals() {
    let list, byChannel, channels;
    try {
      [list, byChannel, channels] = await Promise.all([getData('/smart/get-all'), getData('/smart/get?gtype=3'),
                                                        getData('/can/get')]);
    } catch (e) {
      restUp = false;
      showDot();
      markUnknown();
      showError('接口 ' + apiBase + ' 无法访问: ' + e.message);
      return;
    }
    restUp = true;
    showDot();
    showError('');
    const up = upChannels(channels);
    const channelOf = new Map();
    for (const g of (byChannel && byChannel.content) || [])
      for (const t of g.data || []) channelOf.set(String(t.address), t.canNum);
    list = (list || []).slice().sort((a, b) => Number(a.address) - Number(b.address));
    const rows = list.map((t) => {
      const tr = document.createElement('tr');
      tr.dataset.address = t.address;
      const channel = channelOf.get(String(t.address));
      const channelDown = channel !== undefined && channel !== '' && !up.has(channel);
      const state = channelDown ? '通道断开' : t.state === 1 ? '在线' : '离线';
      const cells = [t.address, t.roomShowId || t.roomID || '', kinds[t.type] || String(t.type), state];
      for (const text of cells) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.appendChild(td);
      }
      tr.className = channelDown ? 'channel-down' : t.state === 1 ? 'online' : 'offline';
      return tr;
    });
    $('terminals').replaceChildren(...rows);
    $('terminal-count').textContent = String(list.length);
  }

  // A terminal that went silent stays online in the service until its next probe: the
  // refresh asks for a new probe pass first, then reads the list once the answers are in.
  async function refreshTerminals() {
    $('refresh').disabled = true;
    try {
      await getData('/smart/status/refresh?address=0');
      await new Promise((done) => setTimeout(done, 1000));
    } catch (e) {
      showError('刷新失败: ' + e.message);
    } finally {
      $('refresh').disabled = false;
    }
    await loadTerminals();
  }

  function addLine(type, text) {
    const li = document.createElement('li');
    const time = document.createElement('time');
    time.textContent = new Date().toLocaleTimeString('zh-CN', { hour12: false });
    li.appendChild(time);
    li.appendChild(document.createTextNode(' ' + text));
    if (type === 2) li.className = 'bell';
    const lines = $('lines');
    lines.insertBefore(li, lines.firstChild);
    while (lines.childElementCount > maxLines) lines.lastElementChild.remove();
  }

  function showProgress(content) {
    let p;
    try {
      p = JSON.parse(content);
    } catch (e) {
      return;
    }
    const total = Number(p.totalSize) || 0;
    const pos = Math.min(Number(p.curPos) || 0, total);
    $('firmware').hidden = false;
    $('firmware-name').textContent = transfers[p.index] || '升级';
    $('firmware-bar').max = total || 1;
    $('firmware-bar').value = pos;
    $('firmware-text').textContent = total ? Math.floor((pos * 100) / total) + '% (' + pos + '/' + total + ')' : '';
  }

  function onMessage(topic, text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (msg.type === 1) showProgress(msg.content);
    else if (typeof msg.content === 'string') addLine(msg.type, msg.content);
  }

  const states = { connecting: '连接中…', live: '已连接', closed: '已断开' };
  function onState(state) {
    $('link').textContent = states[state];
    $('link').dataset.state = state;
    wsState = state;
    showDot();
  }

  $('api').value = api;
  $('api-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    localStorage.setItem('vdr.api', $('api').value.trim());
    location.assign(location.pathname);
  });
  $('refresh').addEventListener('click', refreshTerminals);

  loadVersion();
  loadTerminals();
  setInterval(loadTerminals, 5000);
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  new MqttSocket(scheme + location.host + '/mqtt', ['usbcan/service/msg'], onMessage, onState).start();
})();
