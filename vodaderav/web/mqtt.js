// A small MQTT 3.1.1 client over a websocket, enough for a page that only listens:
// CONNECT, SUBSCRIBE at QoS 0, PUBLISH received (QoS 1 acknowledged), PINGREQ.
// It reconnects 2 s after the socket closes and subscribes again.
'use strict';
(function (global) {
  const encoder = new TextEncoder();
  const decoder = new TextDecoder('utf-8');
  const CONNACK = 2, PUBLISH = 3, SUBACK = 9, PINGRESP = 13;

  // A UTF-8 string with its 16-bit length in front.
  function lengthPrefixed(text) {
    const b = encoder.encode(text);
    return [b.length >> 8, b.length & 0xff, ...b];
  }

  // Fixed header (type and flags, remaining length as a varint), then the body.
  function packet(first, body) {
    const len = [];
    let n = body.length;
    do {
      let digit = n % 128;
      n = Math.floor(n / 128);
      if (n > 0) digit |= 0x80;
      len.push(digit);
    } while (n > 0);
    return new Uint8Array([first, ...len, ...body]);
  }

  // The first whole packet of `buf`: {first, body, size}; null while incomplete,
  // {error} when the remaining length runs past four bytes.
  function nextPacket(buf) {
    let len = 0, mult = 1, pos = 1;
    for (;;) {
      if (pos >= buf.length) return null;
      if (pos > 4) return { error: 'malformed remaining length' };
      const digit = buf[pos++];
      len += (digit & 0x7f) * mult;
      mult *= 128;
      if ((digit & 0x80) === 0) break;
    }
    if (buf.length < pos + len) return null;
    return { first: buf[0], body: buf.subarray(pos, pos + len), size: pos + len };
  }

  class MqttSocket {
    // url: "ws://host:port/mqtt"; topics: filters subscribed at QoS 0;
    // onMessage(topic, text); onState("connecting" | "live" | "closed").
    constructor(url, topics, onMessage, onState) {
      this.url = url;
      this.topics = topics;
      this.onMessage = onMessage;
      this.onState = onState || function () {};
      // Letters and digits only: the broker refuses other identifiers.
      this.clientId = 'web' + Math.random().toString(16).slice(2, 10);
      this.keepAlive = 30;  // seconds
      this.packetId = 0;
      this.buf = new Uint8Array(0);
    }

    start() {
      this.onState('connecting');
      const ws = new WebSocket(this.url, ['mqtt']);
      ws.binaryType = 'arraybuffer';
      this.ws = ws;
      ws.onopen = () => {
        // Protocol "MQTT" level 4, clean session, keep-alive, client id.
        const body = [...lengthPrefixed('MQTT'), 4, 0x02, this.keepAlive >> 8, this.keepAlive & 0xff,
                      ...lengthPrefixed(this.clientId)];
        ws.send(packet(0x10, body));
      };
      ws.onmessage = (ev) => this.receive(new Uint8Array(ev.data));
      ws.onerror = () => ws.close();
      ws.onclose = () => {
        clearInterval(this.pinger);
        this.buf = new Uint8Array(0);
        this.onState('closed');
        setTimeout(() => this.start(), 2000);
      };
    }

    // A websocket message may hold part of a packet or several: keep the tail.
    receive(bytes) {
      const joined = new Uint8Array(this.buf.length + bytes.length);
      joined.set(this.buf);
      joined.set(bytes, this.buf.length);
      let rest = joined;
      for (;;) {
        const p = nextPacket(rest);
        if (p === null) break;
        if (p.error) {
          this.ws.close();
          return;
        }
        this.handle(p.first, p.body);
        rest = rest.subarray(p.size);
      }
      this.buf = rest.slice();
    }

    handle(first, body) {
      switch (first >> 4) {
        case CONNACK:
          if (body.length < 2 || body[1] !== 0) {
            this.ws.close();
            return;
          }
          this.subscribe();
          this.pinger = setInterval(() => this.ws.send(packet(0xc0, [])), this.keepAlive * 500);
          break;
        case SUBACK:
          this.onState('live');
          break;
        case PUBLISH: {
          const qos = (first >> 1) & 3;
          if (body.length < 2) return;
          const topicLen = (body[0] << 8) | body[1];
          let pos = 2 + topicLen;
          const topic = decoder.decode(body.subarray(2, pos));
          if (qos > 0) {
            if (qos === 1) this.ws.send(packet(0x40, [body[pos], body[pos + 1]]));
            pos += 2;
          }
          if (pos > body.length) return;
          this.onMessage(topic, decoder.decode(body.subarray(pos)));
          break;
        }
        case PINGRESP:
          break;
      }
    }

    subscribe() {
      this.packetId = (this.packetId % 0xffff) + 1;
      const body = [this.packetId >> 8, this.packetId & 0xff];
      for (const t of this.topics) body.push(...lengthPrefixed(t), 0);
      this.ws.send(packet(0x82, body));
    }
  }

  global.MqttSocket = MqttSocket;
})(window);
