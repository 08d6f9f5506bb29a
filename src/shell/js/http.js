// window.__VORDA__.http: requests to the allowed https hosts, answered as standard Response objects.
'use strict';
window.__VORDA__?.__bundle('http', 'http', (call) => {
  // Statuses whose answer has no body, which a Response may not carry.
  const NULL_BODY = new Set([101, 103, 204, 205, 304]);

  // The body as raw bytes, sent as they are.
  async function bodyBytes(body) {
    if (body === undefined || body === null) return null;
    if (typeof body === 'string') return new TextEncoder().encode(body);
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return body;
    if (body instanceof Blob) return body.arrayBuffer();
    if (body instanceof URLSearchParams) return new TextEncoder().encode(body.toString());
    return new Response(body).arrayBuffer();
  }

  async function fetch(input, init) {
    const request = input instanceof Request ? input : null;
    const o = init || {};
    const url = request ? request.url : String(input);
    const method = (o.method || (request ? request.method : 'GET')).toUpperCase();
    const headers = Array.from(new Headers(o.headers || (request ? request.headers : undefined)).entries());
    const body = await bodyBytes(o.body !== undefined ? o.body : request && method !== 'GET' && method !== 'HEAD' ? await request.arrayBuffer() : null);
    const signal = o.signal || (request ? request.signal : null);
    if (signal && signal.aborted) throw new DOMException('The request was aborted.', 'AbortError');

    const args = { url, method, headers };
    if (o.maxRedirections !== undefined) args.maxRedirections = o.maxRedirections;
    const rid = await call('fetch', args, body);
    const abort = () => call('fetch_cancel', { rid }).catch(() => {});
    if (signal) signal.addEventListener('abort', abort, { once: true });

    let head;
    try {
      head = await call('fetch_send', { rid });
    } catch (e) {
      if (signal && signal.aborted) throw new DOMException('The request was aborted.', 'AbortError');
      throw e;
    }
    // The body comes a piece at a time; an empty piece is its end.
    const stream = new ReadableStream({
      async pull(controller) {
        try {
          const piece = await call('fetch_read_body', { rid });
          const bytes = piece instanceof ArrayBuffer ? new Uint8Array(piece) : Uint8Array.from(piece || []);
          if (bytes.byteLength === 0) {
            controller.close();
            if (signal) signal.removeEventListener('abort', abort);
          } else {
            controller.enqueue(bytes);
          }
        } catch (e) {
          controller.error(e);
        }
      },
      cancel() {
        return call('fetch_cancel_body', { rid }).catch(() => {});
      },
    });
    const response = new Response(NULL_BODY.has(head.status) ? null : stream, {
      status: head.status,
      statusText: head.statusText || '',
      headers: head.headers,
    });
    Object.defineProperty(response, 'url', { value: head.url });
    return response;
  }
  const api = { fetch };
  return api;
});
