// The OpenID Connect issuer on 127.0.0.1: a public desktop client "desktop" that must use PKCE.
// The signing key and the cookie keys are made at every start and never leave the process.
//
// Usage: node provider.mjs [--company-domain <domain> --people <file>] [--port <port>]
//                          [--state <folder>]
// Prints "ready <port>" once it listens.
//
// With --state, sessions, grants and tokens, and the signing key made at the first start, are
// kept in that folder (files only the user may read), so a signed-in app stays signed in when
// the issuer starts again on the same port. Without it, everything lives in memory.
//
// Without --company-domain (the sign-in tests): the built-in login and consent forms accept any
// login "<id>" as "<id>@example.test", and /test/control and /test/stats serve the error cases.
// With it (the development platform): a login page of our own takes the e-mail address of a
// person of that company, refuses every other address, and consent is given at once; names come
// from the people file, a JSON object of e-mail address to name.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import querystring from 'node:querystring';
import Provider from 'oidc-provider';

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : null;
}

const companyDomain = option('--company-domain')?.toLowerCase() ?? null;
const peopleFile = option('--people');
const people = peopleFile ? JSON.parse(fs.readFileSync(peopleFile, 'utf8')) : {};
const requestedPort = Number(option('--port') ?? 0);
const stateFolder = option('--state');

const server = http.createServer();
const control = { path: null, answer: 'normal', delayMs: 0 };
const stats = { authorization_code: 0, refresh_token: 0, refused: 0, userinfo: 0 };

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function writePrivate(file, text) {
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, text, { mode: 0o600 });
  fs.renameSync(temporary, file);
}

function readKept(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

function signingKeys() {
  const file = stateFolder ? path.join(stateFolder, 'issuer-keys.json') : null;
  const kept = file ? readKept(file) : null;
  if (kept?.keys?.length) return kept;
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const jwk = privateKey.export({ format: 'jwk' });
  const made = { keys: [{ ...jwk, kid: crypto.randomBytes(8).toString('hex'), use: 'sig', alg: 'RS256' }],
    cookieKey: crypto.randomBytes(32).toString('hex') };
  if (file) writePrivate(file, JSON.stringify(made));
  return made;
}

/// The provider's stored models in one JSON file of the state folder, written after each change.
function fileAdapter(file) {
  const now = () => Math.floor(Date.now() / 1000);
  const store = new Map(Object.entries(readKept(file) ?? {}));
  const live = (entry) => entry && (!entry.expiresAt || entry.expiresAt > now());
  const save = () => {
    for (const [key, entry] of store) if (!live(entry)) store.delete(key);
    writePrivate(file, JSON.stringify(Object.fromEntries(store)));
  };
  const grantable = new Set(['AccessToken', 'AuthorizationCode', 'RefreshToken', 'DeviceCode',
    'BackchannelAuthenticationRequest']);
  return class FileAdapter {
    constructor(model) { this.model = model; }
    key(id) { return `${this.model}:${id}`; }
    get(key) { const entry = store.get(key); return live(entry) ? entry.value : undefined; }
    set(key, value, expiresIn) { store.set(key, { value, expiresAt: expiresIn ? now() + expiresIn : 0 }); }
    async upsert(id, payload, expiresIn) {
      if (this.model === 'Session') this.set(`sessionUid:${payload.uid}`, id, expiresIn);
      if (grantable.has(this.model) && payload.grantId) {
        const grantKey = `grant:${payload.grantId}`;
        this.set(grantKey, [...(this.get(grantKey) ?? []), this.key(id)], expiresIn);
      }
      if (payload.userCode) this.set(`userCode:${payload.userCode}`, id, expiresIn);
      this.set(this.key(id), payload, expiresIn);
      save();
    }
    async find(id) { return this.get(this.key(id)); }
    async findByUid(uid) { return this.find(this.get(`sessionUid:${uid}`)); }
    async findByUserCode(code) { return this.find(this.get(`userCode:${code}`)); }
    async consume(id) {
      const entry = store.get(this.key(id));
      if (entry) { entry.value.consumed = now(); save(); }
    }
    async destroy(id) { store.delete(this.key(id)); save(); }
    async revokeByGrantId(grantId) {
      for (const key of this.get(`grant:${grantId}`) ?? []) store.delete(key);
      store.delete(`grant:${grantId}`);
      save();
    }
  };
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function isCompanyAddress(text) {
  const address = String(text ?? '').trim().toLowerCase();
  const at = address.lastIndexOf('@');
  return at > 0 && address.slice(at + 1) === companyDomain && !/[\s<>"]/.test(address);
}

function claimsOf(id) {
  if (companyDomain) {
    const email = id.toLowerCase();
    const name = people[email] ?? email.slice(0, email.indexOf('@'));
    return { sub: email, email, email_verified: true, name };
  }
  return {
    sub: id,
    email: `${id}@example.test`,
    email_verified: true,
    name: `Person ${id}`,
    picture: `https://pictures.example.test/${id}.png`,
  };
}

const peopleHint = Object.keys(people).length
  ? ` People of the company: ${Object.entries(people).map(([email, name]) => `${escapeHtml(name)} (${escapeHtml(email)})`).join(', ')}.`
  : '';

function loginPage(uid, error, value) {
  const problem = error ? `<p class="error">${escapeHtml(error)}</p>` : '';
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in to the demo company</title>
<style>body{font-family:sans-serif;max-width:26em;margin:4em auto}input,button{font-size:1em;padding:.4em;width:100%;margin:.3em 0}.error{color:#a00}</style>
</head><body>
<h1>Sign in</h1>
<p>Development platform: any e-mail address ending in @${escapeHtml(companyDomain)} signs in.${peopleHint}</p>
${problem}
<form autocomplete="off" action="/interaction/${escapeHtml(uid)}" method="post">
  <input type="hidden" name="prompt" value="login"/>
  <input required type="email" name="login" placeholder="name@${escapeHtml(companyDomain)}" value="${escapeHtml(value ?? '')}" autofocus>
  <button type="submit">Sign in</button>
</form>
</body></html>`;
}

function readForm(req) {
  return new Promise((resolve, reject) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => {
      body += chunk;
      if (body.length > 16384) {
        reject(new Error('form too large'));
        req.destroy();
      }
    });
    req.on('end', () => resolve(querystring.parse(body)));
    req.on('error', reject);
  });
}

/// The company's own login and an immediate consent (dev mode only).
async function interaction(provider, req, res, uid) {
  const details = await provider.interactionDetails(req, res);
  if (details.uid !== uid) {
    res.writeHead(400, { 'content-type': 'text/plain' }).end('This sign-in has expired. Start again from the app.');
    return;
  }
  if (details.prompt.name === 'consent') {
    const grant = details.grantId
      ? await provider.Grant.find(details.grantId)
      : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
    if (details.prompt.details.missingOIDCScope) grant.addOIDCScope(details.prompt.details.missingOIDCScope.join(' '));
    if (details.prompt.details.missingOIDCClaims) grant.addOIDCClaims(details.prompt.details.missingOIDCClaims);
    const grantId = await grant.save();
    await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
    return;
  }
  if (req.method === 'GET') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' })
      .end(loginPage(uid, null, details.params.login_hint));
    return;
  }
  const form = await readForm(req);
  const login = String(form.login ?? '').trim();
  if (!isCompanyAddress(login)) {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' })
      .end(loginPage(uid, `Use an e-mail address of ${companyDomain}.`, login));
    return;
  }
  await provider.interactionFinished(req, res, { login: { accountId: login.toLowerCase() } },
    { mergeWithLastSubmission: false });
}

server.on('error', (error) => {
  console.error(`cannot listen: ${error.code ?? error.message}`);
  process.exit(1);
});

server.listen(requestedPort, '127.0.0.1', () => {
  const port = server.address().port;
  const keys = signingKeys();
  const provider = new Provider(`http://127.0.0.1:${port}`, {
    clients: [{
      client_id: 'desktop',
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: ['http://127.0.0.1/callback'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    }],
    claims: {
      openid: ['sub'],
      email: ['email', 'email_verified'],
      profile: ['name', 'picture'],
    },
    async findAccount(ctx, id) {
      if (companyDomain && !isCompanyAddress(id)) return undefined;
      return { accountId: id, async claims() { return claimsOf(id); } };
    },
    // The identity service puts the profile claims into the id token as well.
    conformIdTokenClaims: false,
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    features: {
      devInteractions: { enabled: !companyDomain },
      revocation: { enabled: true },
      rpInitiatedLogout: { enabled: true },
    },
    interactions: companyDomain ? { url: (ctx, found) => `/interaction/${found.uid}` } : undefined,
    jwks: { keys: keys.keys },
    cookies: { keys: [keys.cookieKey ?? crypto.randomBytes(32).toString('hex')] },
    adapter: stateFolder ? fileAdapter(path.join(stateFolder, 'issuer-store.json')) : undefined,
  });
  provider.on('grant.success', (ctx) => {
    const kind = ctx.oidc.params.grant_type;
    if (kind in stats) stats[kind] += 1;
  });
  provider.on('grant.error', () => { stats.refused += 1; });
  provider.use(async (ctx, next) => {
    if (ctx.path === '/me') stats.userinfo += 1;
    if (control.path && ctx.path === control.path) {
      if (control.delayMs > 0) await sleep(control.delayMs);
      if (control.answer === 'junk') {
        ctx.status = 200;
        ctx.type = 'text/html';
        ctx.body = '<html>this is not json</html>';
        return;
      }
      if (control.answer === 'error') {
        ctx.status = 500;
        ctx.type = 'text/plain';
        ctx.body = 'internal error';
        return;
      }
    }
    await next();
  });
  const handle = provider.callback();
  server.on('request', (req, res) => {
    const url = new URL(req.url, `http://127.0.0.1:${port}`);
    if (!companyDomain && url.pathname === '/test/control') {
      // /test/control?path=/token&answer=junk|error|normal&delay=ms
      control.path = url.searchParams.get('path');
      control.answer = url.searchParams.get('answer') || 'normal';
      control.delayMs = Number(url.searchParams.get('delay') || 0);
      res.writeHead(204).end();
      return;
    }
    if (!companyDomain && url.pathname === '/test/stats') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(stats));
      return;
    }
    const ours = companyDomain && /^\/interaction\/[A-Za-z0-9_-]+$/.exec(url.pathname);
    if (ours && (req.method === 'GET' || req.method === 'POST')) {
      interaction(provider, req, res, url.pathname.slice('/interaction/'.length)).catch((error) => {
        if (!res.headersSent) {
          res.writeHead(400, { 'content-type': 'text/plain' })
            .end('This sign-in has expired or is not valid. Start again from the app.');
        }
        console.error(`interaction failed: ${error.name}`);
      });
      return;
    }
    handle(req, res);
  });
  console.log(`ready ${port}`);
});
