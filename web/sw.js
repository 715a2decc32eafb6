// The page's service worker: after the first visit the page works with no
// network. It keeps the page's files in a cache whose name carries a hash of
// them (made at build time, see offline.mjs), so that a new build of the
// page is a new cache; the old ones are dropped when the new worker takes
// over. Requests are answered from the cache first (the page's address may
// carry a query, ?limit=MS, which is ignored), else from the network.
const CACHE = "d88ext-@HASH@";
const FILES = @FILES@;

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.addAll(FILES))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) =>
        Promise.all(
          names.filter((name) => name.startsWith("d88ext-") && name !== CACHE).map((name) => caches.delete(name)),
        ),
      )
      .then(() => self.clients.claim()),
  );
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(
    caches
      .open(CACHE)
      .then((cache) => cache.match(event.request, { ignoreSearch: true }))
      .then((hit) => hit || fetch(event.request)),
  );
});
