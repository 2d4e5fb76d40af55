// The API document (Swagger 2.0) of the console's main operations and a small viewer page,
// served in test mode only under /docs/*any.
#include <mutex>

#include "pkg/common/common.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/routers/routers.h"

namespace vdr::routers {
namespace {

// One row of the table from which Document builds the paths. The text members are tested by their
// first character, so "none" must be written as "" and not as a null pointer.
struct Operation {
  const char* method;
  const char* path;
  const char* tag;
  const char* summary;
  const char* body;   // definition of the JSON body, or "" for none
  const char* param;  // path or query parameter, or ""
  // "path" also makes the parameter required in the document; a query parameter is listed as
  // optional.
  const char* in;     // "path" or "query"
};

// The tag texts double as the viewer's headings: it groups operations by their first tag, so rows
// sharing a constant stand under one heading.
constexpr const char* kLogin = "控制台登录";
constexpr const char* kCan = "CAN配置";
constexpr const char* kPanel = "中控面板";
constexpr const char* kScene = "情景模式与设备控制";
constexpr const char* kIrc = "红外配置";
constexpr const char* kBell = "呼叫铃管理与注册";
constexpr const char* kRoomState = "房态中控与灯色配置";
constexpr const char* kSmart = "设备详情与外设配置";

// The table stands apart from the route registration, so a route added or renamed there needs its
// row changed here. Path values are written {index}, as Swagger wants them, not :index as the
// router does. A body name must be a key that Definitions fills, or its $ref leads nowhere.
const Operation kOperations[] = {
    {"get", "/auth", kLogin, "控制台登录信息：门店、租户与本地消息服务端口", "", "", ""},
    {"get", "/can-config/get", kCan, "读取CAN适配器配置", "", "", ""},
    {"get", "/can-config/get-all", kCan, "读取本地配置（CAN、语音、基础参数）", "", "", ""},
    {"post", "/can-config", kCan, "保存CAN适配器配置；synBaudrate=yes 同步波特率到所有设备并重置适配器", "UsbCanConfig",
     "synBaudrate", "query"},
    {"get", "/can/get", kCan, "列出CAN适配器与网关", "", "", ""},
    {"get", "/center-console/edit-template", kPanel, "读取中控面板开关名称", "", "", ""},
    {"post", "/center-console/edit-template", kPanel, "保存中控面板开关名称（20秒后下发）", "EditSwitchTemplate", "", ""},
    {"get", "/center-console/model", kScene, "列出情景模式", "", "", ""},
    {"get", "/center-console/model/{index}/template", kScene, "读取一个情景模式的模板", "", "index", "path"},
    {"post", "/center-console/model/sort", kScene, "情景模式排序", "TscModelList", "", ""},
    {"post", "/center-console/model/template", kScene, "保存情景模式模板", "TscModelTemplate", "", ""},
    {"delete", "/center-console/model/{index}", kScene, "删除情景模式", "", "index", "path"},
    {"post", "/center-console/model/switch", kScene, "切换设备的情景模式", "ModeSwitch", "", ""},
    {"post", "/center-console/model/single/switch", kScene, "控制中控的单个开关", "SingleSwitch", "", ""},
    {"get", "/irc-code", kIrc, "列出红外配置", "", "key", "query"},
    {"get", "/irc-code/smarts", kIrc, "列出可配置红外的设备", "", "", ""},
    {"delete", "/irc-code/del/{address}", kIrc, "删除一个设备的红外配置", "", "address", "path"},
    {"post", "/irc-code/batch", kIrc, "批量保存红外配置", "IRCCodeConfigList", "", ""},
    {"post", "/irc-code", kIrc, "保存一个设备的红外配置", "IRCCodeConfig", "", ""},
    {"get", "/rcc-call/reg-model", kBell, "读取呼叫铃注册模式", "", "", ""},
    {"post", "/rcc-call/reg-model", kBell, "设置呼叫铃注册模式", "RccCallRegisterModel", "", ""},
    {"get", "/rcc-call/reg-info", kBell, "列出等待绑定的呼叫铃", "", "", ""},
    {"put", "/rcc-call/reg-info/bind", kBell, "绑定等待中的呼叫铃", "", "address", "query"},
    {"get", "/rcc-call", kBell, "列出已注册的呼叫铃", "", "key", "query"},
    {"post", "/rcc-call", kBell, "修改呼叫铃的房间与特殊位置", "RccCall", "", ""},
    {"get", "/room-state/lamp-color-config", kRoomState, "读取房态灯色配置", "", "", ""},
    {"post", "/room-state/lamp-color-config", kRoomState, "保存房态灯色配置（20秒后下发）", "RoomStateLampConfig", "", ""},
    {"get", "/room-state/center-console-config", kRoomState, "读取房态中控配置", "", "", ""},
    {"post", "/room-state/center-console-config", kRoomState, "保存房态中控配置（20秒后下发）",
     "RoomStateCenterConsoleConfig", "", ""},
    {"get", "/smart/config-data/{address}/read", kSmart, "读取设备上报的配置快照（先请求上报，1秒后读取）", "", "address",
     "path"},
    {"get", "/smart/peripheral-config", kSmart, "读取外设配置", "", "", ""},
    {"post", "/smart/peripheral-config", kSmart, "保存外设配置（20秒后下发）", "TouchSmartConfig", "", ""},
};

// A schema from a record's encoded form: every member with the JSON type of its value.
jsonx::OJson SchemaOf(const jsonx::OJson& v) {
  // Works by recursion on the value. For example {"a":1,"b":[]} gives an object whose property a
  // is an integer and whose property b is an array of integers.
  jsonx::OJson s = jsonx::OJson::object();
  if (v.is_object()) {
    s["type"] = "object";
    // Set before the loop, so that an object without members still gets its properties entry.
    s["properties"] = jsonx::OJson::object();
    for (const auto& [k, e] : v.items()) s["properties"][k] = SchemaOf(e);
  } else if (v.is_array()) {
    s["type"] = "array";
    // The first element stands for all of them. An empty array, common in a default record, has no
    // element to show the type, so integer is written.
    s["items"] = v.empty() ? jsonx::OJson{{"type", "integer"}} : SchemaOf(v.front());
  } else if (v.is_boolean()) {
    s["type"] = "boolean";
  } else if (v.is_number_integer() || v.is_number_unsigned()) {
    s["type"] = "integer";
  } else if (v.is_number()) {
    // Reached by floating-point values only: is_number is true for integers as well, so the
    // integer test has to come first. 3 gives integer, 0.5 gives number.
    s["type"] = "number";
  } else {
    // Null lands here along with real strings.
    s["type"] = "string";
  }
  return s;
}

jsonx::OJson Definitions() {
  jsonx::OJson d = jsonx::OJson::object();
  // The shape shared by the answers. Its data member gets no type, because it may be a record, a
  // text or null.
  d["Envelope"] = {{"type", "object"},
                   {"properties",
                    {{"code", {{"type", "integer"}, {"description", "HTTP 状态"}}},
                     {"data", {{"description", "数据、文本或 null"}}},
                     {"msg", {{"type", "string"}, {"description", "ok 或 fail"}}}}}};
  // The schemas come from encoding default-constructed records, so a member added to a record's
  // JSON form shows up here without further work.
  d["UsbCanConfig"] = SchemaOf(jsonx::Encode(local::UsbCanConfig{}));
  d["ConfigData"] = SchemaOf(jsonx::Encode(local::ConfigData{}));
  d["RoomStateLampConfig"] = SchemaOf(jsonx::Encode(local::RoomStateLampConfig{}));
  d["RoomStateCenterConsoleConfig"] = SchemaOf(jsonx::Encode(local::RoomStateCenterConsoleConfig{}));
  d["TouchSmartConfig"] = SchemaOf(jsonx::Encode(local::TouchSmartConfig{}));
  // These bodies are declared as plain objects without members, just so that the $ref of their
  // rows resolves. The contains test keeps a fuller schema if one was set above.
  for (const char* name : {"EditSwitchTemplate", "TscModelList", "TscModelTemplate", "ModeSwitch", "SingleSwitch",
                           "IRCCodeConfigList", "IRCCodeConfig", "RccCallRegisterModel", "RccCall"})
    if (!d.contains(name)) d[name] = {{"type", "object"}};
  return d;
}

// Builds the whole document as text from kOperations and Definitions; the route below calls it
// once.
std::string Document() {
  jsonx::OJson doc = jsonx::OJson::object();
  doc["swagger"] = "2.0";
  doc["info"] = {{"title", "K7 管理服务 API"}, {"version", common::ServerVer()},
                 {"description", "应答统一为 {\"code\",\"data\",\"msg\"}；code 为 HTTP 状态。"}};
  doc["basePath"] = "/";
  // A lone string in braces becomes an array of one element, the form Swagger needs for consumes,
  // produces and the tags below.
  doc["consumes"] = {"application/json"};
  doc["produces"] = {"application/json"};
  jsonx::OJson paths = jsonx::OJson::object();
  for (const auto& op : kOperations) {
    jsonx::OJson o = jsonx::OJson::object();
    o["tags"] = {op.tag};
    o["summary"] = op.summary;
    jsonx::OJson params = jsonx::OJson::array();
    if (*op.param)
      params.push_back({{"name", op.param}, {"in", op.in}, {"required", std::string(op.in) == "path"}, {"type", "string"}});
    // A Swagger 2.0 operation has at most one body parameter, which refers to its schema by name;
    // a row may have both this and the parameter above, as the CAN save with synBaudrate does.
    if (*op.body)
      params.push_back({{"name", "body"}, {"in", "body"}, {"required", true},
                        {"schema", {{"$ref", std::string("#/definitions/") + op.body}}}});
    o["parameters"] = params;
    // An unreadable body has its own entry because the two codes differ there: the HTTP status is
    // 400 while the envelope's code says 500.
    o["responses"] = {
        {"200", {{"description", "成功 {\"code\":200,\"data\":…,\"msg\":\"ok\"}"}, {"schema", {{"$ref", "#/definitions/Envelope"}}}}},
        {"400", {{"description", "请求体无法解析 {\"code\":500,\"data\":\"请检查参数\",\"msg\":\"fail\"}"}}},
        {"500", {{"description", "拒绝或失败，data 为原因"}, {"schema", {{"$ref", "#/definitions/Envelope"}}}}}};
    // Keyed by path, then method, so the get and post rows of /rcc-call end up in one path object.
    // A second row with the same pair would replace the first.
    paths[op.path][op.method] = o;
  }
  doc["paths"] = paths;
  doc["definitions"] = Definitions();
  return jsonx::Dump(doc);
}

// The page fetches doc.json relative to its own address, so it works from both /docs/ and
// /docs/index.html. Texts are put in with textContent or as text nodes, so nothing in a summary is
// read as markup.
constexpr const char* kViewer = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>K7 管理服务 API</title>
<style>body{font-family:sans-serif;margin:2em}h2{margin-top:1.5em}code{background:#eee;padding:0 .3em}
.op{margin:.3em 0}.m{display:inline-block;width:5em;font-weight:bold;text-transform:uppercase}</style></head>
<body><h1>K7 管理服务 API</h1><div id="doc">…</div>
<script>
fetch('doc.json').then(r=>r.json()).then(d=>{const tags={};
for(const [p,ms] of Object.entries(d.paths))for(const [m,o] of Object.entries(ms))(tags[o.tags[0]]=tags[o.tags[0]]||[]).push([m,p,o]);
const el=document.getElementById('doc');el.textContent='';
for(const [t,ops] of Object.entries(tags)){const h=document.createElement('h2');h.textContent=t;el.appendChild(h);
for(const [m,p,o] of ops){const div=document.createElement('div');div.className='op';
const s=document.createElement('span');s.className='m';s.textContent=m;const c=document.createElement('code');c.textContent=p;
div.append(s,c,' '+o.summary);el.appendChild(div);}}});
</script></body></html>
)";

}  // namespace

void RegisterDocs(Engine& r) {
  r.GET("/docs/*any", [](app::Gin& g) {
    // The part after "/docs/", without a leading slash: "/docs/doc.json" gives "doc.json" and
    // "/docs/" gives the empty text, which shows the viewer.
    const std::string any = g.Param("any");
    if (any == "doc.json") {
      // Built on the first request for it and then reused. Initialization of a static local is
      // thread-safe, so workers arriving together build it once; the version inside is the one
      // read at that moment.
      static const NoDestroy<std::string> doc(Document());
      g.Res.status = 200;
      g.Res.Set("Content-Type", "application/json; charset=utf-8");
      g.Res.body = *doc;
    } else if (any == "index.html" || any.empty()) {
      g.Res.status = 200;
      g.Res.Set("Content-Type", "text/html; charset=utf-8");
      g.Res.body = kViewer;
    } else {
      g.Res.status = 404;
      g.Res.Set("Content-Type", "text/plain");
      // The same status and text the engine gives for a path without a route.
      g.Res.body = "404 page not found";
    }
  });
}

}  // namespace vdr::routers
