// The OpenID Connect provider the sign-in tests start: a public desktop client that must use
// PKCE, the built-in login and consent forms, and a control path for the error cases.
// Usage: node provider.mjs  (prints "ready <port>" once it listens on 127.0.0.1)
import http from 'node:http';
import Provider from 'oidc-provider';

const server = http.createServer();
const control = { path: null, answer: 'normal', delayMs: 0 };
const stats = { authorization_code: 0, refresh_token: 0, refused: 0, userinfo: 0 };

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

server.listen(0, '127.0.0.1', () => {
  const port = server.address().port;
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
      return {
        accountId: id,
        async claims() {
          return {
            sub: id,
            email: `${id}@example.test`,
            email_verified: true,
            name: `Person ${id}`,
            picture: `https://pictures.example.test/${id}.png`,
          };
        },
      };
    },
    // The identity service puts the profile claims into the id token as well.
    conformIdTokenClaims: false,
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    features: { devInteractions: { enabled: true }, revocation: { enabled: true } },
    cookies: { keys: ['test-only-cookie-key'] },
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
    if (url.pathname === '/test/control') {
      // /test/control?path=/token&answer=junk|error|normal&delay=ms
      control.path = url.searchParams.get('path');
      control.answer = url.searchParams.get('answer') || 'normal';
      control.delayMs = Number(url.searchParams.get('delay') || 0);
      res.writeHead(204).end();
      return;
    }
    if (url.pathname === '/test/stats') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(stats));
      return;
    }
    handle(req, res);
  });
  console.log(`ready ${port}`);
});
