// The local REST API: the engine with every route, the API document in test mode and the
// face pictures under /upload/img.
//
// Route families register themselves in one function each, called by InitRouter in the
// order of the route table; an issue that adds routes adds its function here and one line
// to InitRouter. A handler takes app::Gin and answers through its envelope forms; a
// guarded handler asks Guard first.
#pragma once

#include <string>
#include <vector>

#include "qellib/net/httpd/httpd.h"
#include "vodaderav/routers/engine.h"

namespace vdr::routers {

// Builds the engine once and gives the route table that serves it (one catch-all route).
// `isDebug` registers the API document under /docs/*any.
const httpd::Mux& InitRouter(bool isDebug);
// The engine InitRouter built (tests).
const Engine& Api();

// The route families.
void RegisterSystemRoutes(Engine& r);  // version, log, self-update, CAN, raw frames, turnstile
void RegisterAuthRoute(Engine& r);       // the shop identity
void RegisterAssistantRoutes(Engine& r);  // assistant jobs and programs, caller relay, lockers
void RegisterSmartRoutes(Engine& r);   // terminal lists, voice, base-data and configuration pushes
void RegisterPanelRoutes(Engine& r);   // panel configuration sets
void RegisterBellRoutes(Engine& r);        // call-bell registration
void RegisterPeripheralRoutes(Engine& r);  // bluetooth speaker, fog-glass and infra-red settings
void RegisterConsoleRoutes(Engine& r);     // centre-console switch names and scenes
void RegisterFirmwareRoutes(Engine& r);  // firmware and configuration uploads, sub-module upgrades
void RegisterBrightRoutes(Engine& r);      // dimming channels
void RegisterAttRoutes(Engine& r);         // attendance terminals under /iclock
void RegisterFaceRoutes(Engine& r);        // face-camera captures under /api/face
void RegisterDocs(Engine& r);          // the API document and its viewer

// The busy guard: false (the refusal written) while upgrading or syncing, or while one of
// `addresses` is held exclusively.
bool Guard(app::Gin& g, const std::vector<int64_t>& addresses = {});

// A guarded route with a JSON body: the guard asked and the body bound (each refusal
// written), then `handle` answers with the bound body.
template <class Body, class Handle>
void GuardBind(app::Gin& g, Handle handle) {
  if (!Guard(g)) return;
  Body body;
  if (!app::Bind(g, body)) return;
  handle(body);
}

// A guarded route whose bound body is always answered with success: `send` acts on it and
// gives the data of the success reply.
template <class Body, class Send>
void GuardBindSend(app::Gin& g, Send send) {
  GuardBind<Body>(g, [&](const Body& body) { g.Success(send(body)); });
}

// The panels' settings password is a deployment setting: a reply shows it as this mask, and
// a value sent back empty or as the mask keeps the stored one.
inline constexpr const char* kPasswordMask = "********";
std::string MaskedPassword(const std::string& password);

// "设备%d" for an address, "所有设备" for 0.
std::string TargetText(int64_t address);

}  // namespace vdr::routers
