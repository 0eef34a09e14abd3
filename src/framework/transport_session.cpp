#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/core.h>
#include <simdjson.h>

#include "framework/ipc_entry.hpp"
#include "framework/transport_internal.hpp"
#include "util/base64.hpp"
#include "util/json_read.hpp"
#include "util/log.hpp"
#include "util/text_room.hpp"

namespace korvale::fw::transport {

// -- helpers ----------------------------------------------------------------------

std::string base64_encode(std::span<const uint8_t> data) { return util::base64_encode(data); }

Result<Bytes> base64_decode(std::string_view text) { return util::base64_decode(text); }

std::string to_line(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace detail {

namespace {

// From this length a string member of a message is written by the loop
// below rather than by the JSON library (a scene loaded as one string).
constexpr size_t kLongString = 64 * 1024;

// Writes `c`'s escape at `w`; answers the end.
char* put_escape(char* w, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *w++ = '\\';
  switch (c) {
    case '"': *w++ = '"'; break;
    case '\\': *w++ = '\\'; break;
    case '\b': *w++ = 'b'; break;
    case '\f': *w++ = 'f'; break;
    case '\n': *w++ = 'n'; break;
    case '\r': *w++ = 'r'; break;
    case '\t': *w++ = 't'; break;
    default:
      *w++ = 'u';
      *w++ = '0';
      *w++ = '0';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 15];
  }
  return w;
}

bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Writes `s` escaped at `w` (room for six times its length); answers the end.
// Sixteen bytes are compared at a time and every byte to escape in them is
// taken from the one comparison: a scene holds one every dozen bytes or so.
char* put_escaped(char* w, const char* s, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1f);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));  // v <= 0x1f
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask == 0) {
      w += 16;
      continue;
    }
    size_t done = 0;  // bytes of the block written
    while (mask) {
      const size_t at = static_cast<size_t>(__builtin_ctz(mask));
      std::memcpy(w, s + i + done, at - done);
      w = put_escape(w + (at - done), static_cast<unsigned char>(s[i + at]));
      done = at + 1;
      mask &= mask - 1;
    }
    std::memcpy(w, s + i + done, 16 - done);
    w += 16 - done;
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (needs_escape(c))
      w = put_escape(w, c);
    else
      *w++ = static_cast<char>(c);
  }
  return w;
}

// Appends `text` as a JSON string, escaped as to_line escapes it ('"', '\\'
// and control characters; \u00XX in lower case). The text must be valid
// UTF-8. Written in pieces into the room there is (six bytes per byte at
// most), without filling the room first.
void append_json_string(std::string& out, std::string_view text) {
  constexpr size_t kLeast = 4096;
  out.reserve(out.size() + text.size() + text.size() / 4 + 2);
  out.push_back('"');
  for (size_t at = 0; at < text.size();) {
    // As much as surely fits in the room there is; more room only when
    // little is left (the text is not copied to a larger buffer piece by piece).
    const size_t before = out.size();
    const size_t fit = out.capacity() > before + 16 ? (out.capacity() - before - 16) / 6 : 0;
    const size_t len = std::min(fit, text.size() - at);
    if (len < std::min(kLeast, text.size() - at)) {
      out.reserve(std::max(out.capacity() + out.capacity() / 2, before + 6 * kLeast + 16));
      continue;
    }
    out.resize_and_overwrite(before + 6 * len + 16, [&](char* p, size_t) {
      return static_cast<size_t>(put_escaped(p + before, text.data() + at, len) - p);
    });
    at += len;
  }
  out.push_back('"');
}

bool has_long_string(const Json& message) {
  if (!message.is_object()) return false;
  for (const auto& [key, value] : message.items())
    if (value.is_string() && value.get_ref<const std::string&>().size() >= kLongString) return true;
  return false;
}

}  // namespace

std::string line_of(const Json& message, util::TextRoom* room) {
  if (!has_long_string(message)) {
    std::string line = to_line(message);
    line += '\n';
    return line;
  }
  // A reply holding a long string (a scene, a document): the string is
  // written straight into the line, as to_line would write it, in room
  // given back by an earlier long text when there is some.
  size_t size = 16;
  for (const auto& [key, value] : message.items())
    size += key.size() + 4 + (value.is_string() ? value.get_ref<const std::string&>().size() * 5 / 4 : 64);
  std::string line = room ? room->take(size) : std::string();
  line.push_back('{');
  bool first = true;
  for (const auto& [key, value] : message.items()) {
    if (!first) line.push_back(',');
    first = false;
    line += to_line(Json(key));
    line.push_back(':');
    const std::string* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    if (text && text->size() >= kLongString && simdjson::validate_utf8(text->data(), text->size()))
      append_json_string(line, *text);
    else
      line += to_line(value);
  }
  line += "}\n";
  return line;
}

void give_long_strings(Json& message, util::TextRoom& room) {
  if (!message.is_object()) return;
  for (auto& [key, value] : message.items())
    if (value.is_string() && value.get_ref<std::string&>().size() >= kLongString)
      room.give(std::move(value.get_ref<std::string&>()));
}

util::TextRoom* Session::text_room() const {
  auto app = core_->app();
  return app ? &app->state_or_default<util::TextRoom>() : nullptr;
}

void Session::give_room(std::string&& line) {
  if (line.capacity() < util::TextRoom::MIN_BYTES) return;
  if (auto* room = text_room()) room->give(std::move(line));
}

Json reply_message(const Json& id, InvokeResponse&& r) {
  Json out = Json::object();
  out["id"] = id;
  if (auto* j = std::get_if<Json>(&r))
    out["ok"] = std::move(*j);  // a long reply is moved, not copied
  else if (auto* b = std::get_if<Bytes>(&r))
    out["bytes"] = base64_encode(*b);
  else
    out["error"] = std::move(std::get<InvokeError>(r).message);
  return out;
}


// -- the line budget ------------------------------------------------------------------

std::vector<std::function<void()>> LineBudget::take_waiters_locked() {
  std::vector<std::function<void()>> out;
  for (auto& [ticket, wake] : waiters_) out.push_back(std::move(wake));
  waiters_.clear();
  return out;
}

bool LineBudget::take(uint64_t& ticket, size_t n, Use use, std::function<void()> wake) {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(mu_);
    if (ticket == 0) ticket = next_ticket_++;
    Holder& h = holders_[ticket];
    bool granted = n == 0 || used_ + n <= total_;
    if (!granted) {
      // Past the budget only when no line is parsed or handled (those give
      // room back by themselves): the line already past it goes on, else the
      // longest holder among those waiting for room. A holder waiting on its
      // own peer has no place here.
      const bool others_handling = handling_ > (h.handling ? 1u : 0u);
      const bool first = waiters_.empty() || waiters_.begin()->first >= ticket;
      granted = !others_handling && (past_ == ticket || (past_ == 0 && first));
      if (granted) past_ = ticket;
    }
    if (!granted) {
      waiters_[ticket] = std::move(wake);
      return false;
    }
    used_ += n;
    h.bytes += n;
    if (use == Use::Handle && !h.handling) {
      h.handling = true;
      ++handling_;
    }
    // It waits no more: the next in line may now go past the budget.
    if (waiters_.erase(ticket) > 0) woken = take_waiters_locked();
  }
  for (auto& w : woken) w();
  return true;
}

void LineBudget::give_part(uint64_t ticket, size_t n) {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(mu_);
    auto it = holders_.find(ticket);
    if (it == holders_.end()) return;
    n = std::min(n, it->second.bytes);
    it->second.bytes -= n;
    used_ -= n;
    woken = take_waiters_locked();
  }
  for (auto& w : woken) w();
}

void LineBudget::give(uint64_t& ticket) {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(mu_);
    if (auto it = holders_.find(ticket); it != holders_.end()) {
      used_ -= it->second.bytes;
      if (it->second.handling) --handling_;
      holders_.erase(it);
    }
    waiters_.erase(ticket);
    if (past_ == ticket) past_ = 0;
    ticket = 0;
    woken = take_waiters_locked();
  }
  for (auto& w : woken) w();
}

const std::shared_ptr<LineBudget>& process_line_budget() {
  // Never destroyed: a hold may be given back while the process exits.
  static const auto* budget = new std::shared_ptr<LineBudget>(std::make_shared<LineBudget>(kLineBudget));
  return *budget;
}

bool BudgetHold::hold(size_t want, LineBudget::Use use, std::function<void()> wake) {
  const bool handle = use == LineBudget::Use::Handle;
  if (want <= held_ && (handling_ || !handle)) return true;
  size_t n = want > held_ ? want - held_ : 0;
  if (!handle) n = std::max(n, size_t{4} << 20);
  if (!budget_->take(ticket_, n, use, std::move(wake))) return false;
  held_ += n;
  handling_ = handling_ || handle;
  return true;
}

void BudgetHold::shrink_to(size_t n) {
  if (held_ <= n || ticket_ == 0) return;
  budget_->give_part(ticket_, held_ - n);
  held_ = n;
}

void BudgetHold::release() {
  if (ticket_ == 0) return;
  budget_->give(ticket_);
  held_ = 0;
  handling_ = false;
}

bool Session::hold_budget(size_t want, LineBudget::Use use) {
  // The core first: should the session be the last to hold, it goes while
  // its core (its strand's event loop) is still there.
  return budget_.hold(want, use, [core = weak_core_, weak = weak_from_this()] {
    auto c = core.lock();
    if (!c || c->stopped()) return;
    if (auto s = weak.lock()) s->budget_room();
  });
}

void Session::budget_room() {
  auto self = shared_from_this();
  asio::post(strand_, [self] {
    self->process();
    self->finish_if_done();
  });
}

Session::Session(Core* core, stream::socket socket, Strand strand)
    : core_(core),
      weak_core_(core->weak_from_this()),
      socket_(std::move(socket)),
      strand_(std::move(strand)),
      stall_timer_(strand_),
      idle_timer_(strand_),
      budget_(core->line_budget()) {}

Session::~Session() {
  core_->outbox_total_ -= outbox_bytes_;
  scope_->close();
}

void Session::deliver(std::string line, bool completes_call) {
  if (strand_.running_in_this_thread()) {
    // A call answered where it was handed in (or an event emitted there):
    // queued and written now; whoever runs on the strand takes the next
    // lines afterwards.
    if (completes_call) --inflight_;
    ++unsent_;
    enqueue(std::move(line));
    return;
  }
  auto self = shared_from_this();
  int free = kFree;
  if (unsent_.load() == 0 && wire_.compare_exchange_strong(free, kDirect)) {
    const size_t sent = unsent_.load() == 0 ? send_now(line) : 0;
    if (sent == line.size()) {
      wire_.store(kFree);
      give_room(std::move(line));
      line = std::string();
    } else {
      line.erase(0, sent);
      ++unsent_;  // the strand takes the rest over, with the wire
    }
    asio::post(strand_, [self, rest = std::move(line), completes_call]() mutable {
      self->after_direct(std::move(rest), completes_call);
    });
    return;
  }
  ++unsent_;
  asio::post(strand_, [self, line = std::move(line), completes_call]() mutable {
    if (completes_call) --self->inflight_;
    if (!self->closed_)
      self->enqueue(std::move(line));
    else
      --self->unsent_;
    self->process();
    self->finish_if_done();
  });
}

size_t Session::send_now(std::string_view line) {
  const int fd = socket_.native_handle();
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full, or failed: the strand writes the rest and meets the error
    }
  }
  return done;
}

void Session::after_direct(std::string rest, bool completes_call) {
  if (completes_call) --inflight_;
  const bool handed = !rest.empty();
  if (closed_) {
    if (handed) --unsent_;
    if (close_deferred_) {
      close_deferred_ = false;
      wire_.store(kShut);
      boost::system::error_code ec;
      socket_.close(ec);
    }
    return;
  }
  if (handed) {
    // A line partly written comes first: its bytes must not be interleaved.
    wire_.store(kStrand);
    outbox_bytes_ += rest.size();
    core_->outbox_total_ += rest.size();
    outbox_.push_front(std::move(rest));
    front_written_ = 0;
  }
  write_more();  // lines queued meanwhile waited for the wire
  process();
  finish_if_done();
}

bool Session::own_wire() {
  int w = wire_.load();
  while (w == kFree && !wire_.compare_exchange_weak(w, kStrand)) {
  }
  return w == kFree || w == kStrand;
}

void Session::shutdown_from_outside() {
  auto self = shared_from_this();
  asio::post(strand_, [self] { self->close(); });
}

void Session::resume_from_outside() {
  auto self = shared_from_this();
  asio::post(strand_, [self] {
    self->waiting_global_ = false;
    self->process();
    self->finish_if_done();
  });
}

std::function<void(std::string)> Session::completer(bool trim, std::shared_ptr<BudgetHold> hold) {
  std::weak_ptr<Session> weak = shared_from_this();
  std::weak_ptr<Core> core = weak_core_;
  return [weak, core, trim, hold = std::move(hold)](std::string line) {
    if (hold) hold->release();  // the call is done: its line's room goes back
    auto c = core.lock();
    if (!c) return;
    if (auto s = weak.lock(); s && !c->stopped()) s->deliver(std::move(line), true);
    c->call_finished();
    if (trim) c->trim_soon();
  };
}

bool Session::may_take_line() {
  const Options& o = core_->options();
  if (closed_ || finishing_ || parsing_) return false;
  if (outbox_bytes_ >= o.outbox_pause) return false;
  if (inflight_ >= o.max_inflight_per_connection) return false;
  if (!core_->global_room()) {
    if (!waiting_global_) {
      waiting_global_ = true;
      core_->wait_for_room(shared_from_this());
    }
    return false;
  }
  return true;
}

void Session::read_more() {
  if (reading_ || closed_ || finishing_ || peer_done_) return;
  // A long line takes room of the line budget as it grows; without room the
  // connection waits (budget_room reads on).
  const size_t max_line = core_->options().max_line;
  if (inbuf_.size() >= kReadChunk && inbuf_.size() + kLongRead > kBudgetFrom &&
      !hold_budget(std::min(inbuf_.size(), max_line) + kLongRead, LineBudget::Use::Receive))
    return;
  reading_ = true;
  auto self = shared_from_this();
  // Part of a long line is waiting: read the rest in fewer, larger steps.
  size_t size = chunk_.size();
  read_into_ = chunk_.data();
  if (inbuf_.size() >= kReadChunk) {
    if (inbuf_.capacity() < long_line_room_ && long_line_spare_.capacity() >= long_line_room_) {
      long_line_spare_.assign(inbuf_);
      inbuf_.swap(long_line_spare_);
      long_line_spare_ = std::string();
    }
    if (inbuf_.capacity() < long_line_room_) {
      // The last long line's buffer went on with its message (as the value of
      // its long string): room another owner gave back serves instead.
      auto app = core_->app();
      std::string room = app ? app->state_or_default<util::TextRoom>().take(long_line_room_) : std::string();
      if (room.capacity() >= long_line_room_) {
        room.assign(inbuf_);
        inbuf_.swap(room);
      } else {
        inbuf_.reserve(long_line_room_);
      }
    }
    // A line this long is not kept for the next: its buffer takes the room
    // of the longest line at once. Only what arrives is touched, and it is
    // never copied to a larger buffer again (a copy of hundreds of MiB would
    // hold the I/O thread, and for a moment take twice the memory).
    const size_t whole = max_line + kLongRead + util::kJsonParsePadding;
    if (inbuf_.size() >= kKeepLongFor && inbuf_.size() + kLongRead > inbuf_.capacity() && inbuf_.capacity() < whole)
      inbuf_.reserve(whole);
    if (!long_chunk_) long_chunk_ = std::make_unique<char[]>(kLongRead);
    read_into_ = long_chunk_.get();
    size = kLongRead;
  } else {
    long_chunk_.reset();
  }
  read_since_ = std::chrono::steady_clock::now();
  if (budget_.held() > 0) watch_idle_line();
  socket_.async_read_some(asio::buffer(read_into_, size),
                          asio::bind_executor(strand_, [self](const boost::system::error_code& ec, size_t n) {
                            self->on_read(ec, n);
                          }));
}

void Session::on_read(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  if (closed_) return;
  if (ec) {
    peer_done_ = true;
    if (ec != asio::error::eof) {
      close();
      return;
    }
    process();
    finish_if_done();
    return;
  }
  inbuf_.append(read_into_, n);
  process();
}

// Takes complete lines while the limits allow, then reads on when there is
// room and nothing complete is waiting.
void Session::process() {
  const size_t max_line = core_->options().max_line;
  size_t start = 0;
  bool blocked = false;
  while (true) {
    if (closed_ || finishing_) break;
    size_t nl = inbuf_.find('\n', std::max(start, scanned_));
    if (nl == std::string::npos) {
      scanned_ = inbuf_.size();
      break;
    }
    std::string_view line(inbuf_.data() + start, nl - start);
    if (line.size() > max_line) {
      refuse_line();
      break;
    }
    if (!may_take_line()) {
      scanned_ = nl;  // the line at `start` is complete; resume there
      blocked = true;
      break;
    }
    if (line.size() > kBudgetFrom && !hold_budget(line.size() * kParseFactor, LineBudget::Use::Handle)) {
      scanned_ = nl;  // parsed once the budget has room (budget_room)
      blocked = true;
      break;
    }
    if (line.size() > kParseElsewhere && parse_elsewhere(start, nl)) {
      start = 0;
      scanned_ = 0;
      blocked = true;
      break;
    }
    if (!line.empty() && line != "\r") handle_line(line);
    start = nl + 1;
    scanned_ = start;
  }
  if (start > 0 && start <= inbuf_.size()) {
    inbuf_.erase(0, start);
    scanned_ = scanned_ >= start ? scanned_ - start : 0;
  }
  // (The loop above scanned it all and found no line feed.)
  if (!finishing_ && !closed_ && inbuf_.size() > max_line && scanned_ >= inbuf_.size()) refuse_line();
  // A large buffer holding little is released, unless it is receiving a long
  // line (read_more reads on into it in long steps).
  if (inbuf_.capacity() > kKeepBuffer && inbuf_.size() < std::min(kKeepBuffer / 4, kReadChunk))
    std::string(inbuf_).swap(inbuf_);
  if (finishing_ || closed_) {
    free_elsewhere(std::move(inbuf_));
    inbuf_ = std::string();
    scanned_ = 0;
    release_budget();
    finish_if_done();
    return;
  }
  if (!parsing_ && inbuf_.size() < kBudgetFrom) release_budget();
  if (!blocked && may_take_line()) read_more();
}

void Session::refuse_line() {
  send(Json{{"id", nullptr}, {"error", "message too long"}});
  finishing_ = true;
}

void Session::free_elsewhere(std::string&& text) {
  if (text.capacity() < kTrimFrom) return;
  auto app = core_->app();
  if (!app) return;
  app->runtime().spawn_blocking_detached([text = std::move(text)] {});
  core_->trim_soon();
}

void Session::watch_idle_line() {
  if (idle_watched_) return;
  idle_watched_ = true;
  idle_timer_.expires_at(read_since_ + core_->options().line_idle_timeout);
  idle_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) {
    self->idle_watched_ = false;
    if (ec || self->closed_ || self->finishing_) return;
    // Not waiting on the peer now (held back by a limit), or no long line
    // half received any more: the next read watches again.
    if (!self->reading_ || self->budget_.held() == 0) return;
    const auto limit = self->core_->options().line_idle_timeout;
    if (std::chrono::steady_clock::now() - self->read_since_ < limit) return self->watch_idle_line();
    util::logf("ipc", "closing a connection that sent nothing of its long line for {} ms", limit.count());
    self->refuse_line();
    self->process();
  }));
}

Session::Parsed Session::parsed_message(util::LinearRead read) {
  if (read.too_deep) return {std::nullopt, "invalid message: nested too deeply"};
  if (!read.value || !read.value->is_object()) return {std::nullopt, "invalid message: expected a JSON object"};
  return {std::move(read.value), {}};
}

Session::Parsed Session::parse_line(util::JsonLinearReader& reader, std::string_view line) {
  return parsed_message(reader.read(line));
}

Session::Parsed Session::parse_line(util::JsonLinearReader& reader, std::string&& line) {
  return parsed_message(reader.read(std::move(line)));
}

bool Session::parse_elsewhere(size_t start, size_t nl) {
  auto app = core_->app();
  if (!app) return false;
  // Hands the outcome back on the strand, also when the task is dropped unrun.
  // The core comes first: it goes after the session (whose strand it runs),
  // whichever thread lets go of them last, and whether or not the server
  // stopped meanwhile.
  struct Job {
    std::shared_ptr<Core> core;
    std::shared_ptr<Session> session;
    std::string line;
    size_t size = 0;
    std::optional<Parsed> parsed;
    BudgetHold hold;
    ~Job() {
      if (session)
        session->parsed_elsewhere(parsed ? std::move(*parsed) : Parsed{std::nullopt, "the application is not running"},
                                  std::move(line), size, std::move(hold));
    }
  };
  auto job = std::shared_ptr<Job>(new Job{core_->shared_from_this(), shared_from_this(), {}, 0, {}, std::move(budget_)});
  const size_t size = nl - start;
  job->size = size;
  // Past kKeepLongFor the next long line is not received into this one's room.
  long_line_room_ = size > kKeepLongFor ? 0 : size + 1 + util::kJsonParsePadding;
  if (start == 0) {
    std::string rest = inbuf_.substr(nl + 1);
    job->line = std::move(inbuf_);
    job->line.resize(nl);
    inbuf_ = std::move(rest);
  } else {
    job->line.reserve(nl - start + util::kJsonParsePadding);
    job->line.assign(inbuf_, start, nl - start);
    inbuf_.erase(0, nl + 1);
  }
  parsing_ = true;
  ++inflight_;
  app->runtime().spawn_blocking_detached([job, reader = &reader_, size] {
    try {
      job->parsed = parse_line(**reader, std::move(job->line));
    } catch (const std::exception& e) {
      job->parsed = Parsed{std::nullopt, fmt::format("invalid message: {}", e.what())};
    }
    if (size > kKeepLongFor) {
      // Memory this large is not kept for a next line: it goes here, off
      // the I/O threads (the strand takes no line while this one parses).
      job->line = std::string();
      *reader = std::make_unique<util::JsonLinearReader>(kMaxDepth);
    }
    job->line.clear();  // its room goes back to the session
  });
  return true;
}

void Session::parsed_elsewhere(Parsed parsed, std::string room, size_t size, BudgetHold hold) {
  auto self = shared_from_this();
  // The line's room of the budget goes with the handler: given back when its
  // command is done, or with the handler should it never run.
  asio::post(strand_, [self, parsed = std::move(parsed), room = std::move(room), size,
                       hold = std::make_shared<BudgetHold>(std::move(hold))]() mutable {
    self->parsing_ = false;
    room.clear();
    if (size > kKeepLongFor)
      self->long_line_spare_ = std::string();
    else if (room.capacity() > self->long_line_spare_.capacity())
      self->long_line_spare_ = std::move(room);
    const bool trim = size >= kTrimFrom;
    --self->inflight_;
    hold->shrink_to(size * kCallFactor);
    self->long_line_call_ = trim;
    self->call_hold_ = std::move(hold);
    if (!self->closed_ && !self->finishing_) self->handle_parsed(parsed);
    self->long_line_call_ = false;
    // What the call did not take (an error reply, a message that was no
    // call) goes now: a large rest off the I/O thread, then its room.
    if (auto app = self->core_->app(); app && parsed.message && trim)
      app->runtime().spawn_blocking_detached([m = std::move(parsed.message), h = std::move(self->call_hold_)]() mutable {
        m.reset();
        if (h) h->release();
      });
    self->call_hold_.reset();
    if (trim) self->core_->trim_soon();
    self->process();
    self->finish_if_done();
  });
}

void Session::handle_parsed(Parsed& parsed) {
  Json id = nullptr;
  try {
    if (!parsed.message) {
      send(Json{{"id", nullptr}, {"error", std::move(parsed.error)}});
      return;
    }
    Json& msg = *parsed.message;
    if (msg.contains("id")) {
      id = msg["id"];
      if (!(id.is_number() || id.is_string() || id.is_null())) {
        send(Json{{"id", nullptr}, {"error", "invalid message: id must be a number or a string"}});
        return;
      }
    }
    if (msg.contains("command"))
      handle_invoke(id, msg);
    else if (msg.contains("platform"))
      handle_platform(id, msg);
    else if (msg.contains("subscribe"))
      handle_subscribe(id, msg["subscribe"]);
    else if (msg.contains("unsubscribe")) {
      {
        std::lock_guard lock(sub_mu_);
        subscribed_ = false;
        events_.clear();
      }
      send(Json{{"id", id}, {"ok", nullptr}});
    } else {
      send(Json{{"id", id}, {"error", "invalid message: expected command, platform or subscribe"}});
    }
  } catch (const std::exception& e) {
    send(Json{{"id", id}, {"error", fmt::format("invalid message: {}", e.what())}});
  }
}

void Session::handle_invoke(const Json& id, Json& msg) {
  const Json& cmd = msg["command"];
  if (!cmd.is_string() || cmd.get_ref<const std::string&>().empty() ||
      cmd.get_ref<const std::string&>().size() > kMaxCommand) {
    send(Json{{"id", id}, {"error", "invalid message: command must be a non-empty string"}});
    return;
  }
  std::string window = "main";
  if (msg.contains("window") && !msg["window"].is_null()) {
    if (!msg["window"].is_string() || msg["window"].get_ref<const std::string&>().size() > kMaxLabel) {
      send(Json{{"id", id}, {"error", "invalid message: window must be a window label"}});
      return;
    }
    window = msg["window"].get<std::string>();
  }
  Origin origin = Origin::Local;
  if (msg.contains("origin") && !msg["origin"].is_null()) {
    const Json& o = msg["origin"];
    if (o == "foreign" || o == "remote")
      origin = Origin::Remote;
    else if (o != "local") {
      send(Json{{"id", id}, {"error", "invalid message: origin must be \"local\" or \"foreign\""}});
      return;
    }
  }
  InvokeBody body = Json::object();
  if (msg.contains("bytes")) {
    if (!msg["bytes"].is_string()) {
      send(Json{{"id", id}, {"error", "invalid message: bytes must be a base64 string"}});
      return;
    }
    auto b = base64_decode(msg["bytes"].get_ref<const std::string&>());
    if (!b) {
      send(Json{{"id", id}, {"error", "invalid message: bytes must be a base64 string"}});
      return;
    }
    body = std::move(*b);
  } else if (msg.contains("args")) {
    body = std::move(msg["args"]);  // a scene of megabytes is not copied
  }
  auto app = core_->app();
  if (!app) {
    send(Json{{"id", id}, {"error", "the application is not running"}});
    return;
  }

  auto [tx, rx] = oneshot<InvokeResponse>();
  // The reply is serialised on whichever thread sends it, then queued here.
  auto complete = completer(long_line_call_, std::move(call_hold_));
  // A long reply's texts go back to the application's room for long texts
  // once written out (a scene loaded again and again then reuses its pages).
  std::weak_ptr<Core> weak_core = core_->weak_from_this();
  rx.set_waker([rx, complete, id, weak_core]() {
    auto value = rx.try_recv();
    rx.set_waker(nullptr);  // breaks the receiver <-> waker cycle
    if (value) {
      Json reply = reply_message(id, std::move(*value));
      auto core = weak_core.lock();
      auto app = core ? core->app() : std::nullopt;
      util::TextRoom* room = app ? &app->state_or_default<util::TextRoom>() : nullptr;
      std::string line = line_of(reply, room);
      if (room) give_long_strings(reply, *room);
      complete(std::move(line));
    } else
      complete(line_of(Json{{"id", id}, {"error", "the command ended without a reply"}}));
  });
  ++inflight_;
  ++core_->inflight_total_;
  Invocation inv{cmd.get<std::string>(), std::move(body), std::move(window), origin, std::move(tx), scope_};
  // A cheap command may run right here, on the strand, when no other call of
  // this connection is in flight: nothing it could overtake. Not one that
  // came in a long line: its arguments alone take a while to free, and the
  // strand's I/O thread serves other connections too.
  ipc_entry::submit(*app, std::move(inv), inflight_ == 1 && !long_line_call_);
}

void Session::handle_platform(const Json& id, const Json& msg) {
  const Json& name = msg["platform"];
  if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
    send(Json{{"id", id}, {"error", "invalid message: platform must be an input name"}});
    return;
  }
  auto app = core_->app();
  if (!app) {
    send(Json{{"id", id}, {"error", "the application is not running"}});
    return;
  }
  Json args = msg.contains("args") ? msg["args"] : Json::object();
  ++inflight_;
  ++core_->inflight_total_;
  // Completes the call even when the task is dropped unrun (runtime shut down).
  struct Done {
    std::function<void(std::string)> complete;
    Json id;
    bool sent = false;
    ~Done() {
      if (!sent) complete(line_of(Json{{"id", id}, {"error", "the application is not running"}}));
    }
  };
  auto done = std::make_shared<Done>();
  done->complete = completer(long_line_call_, std::move(call_hold_));
  done->id = id;
  app->runtime().spawn_detached([app = *app, done, input = name.get<std::string>(), args = std::move(args)] {
    Result<Json> r = fail("platform input failed");
    try {
      r = deliver_platform_input(app, input, args);
    } catch (const std::exception& e) {
      r = fail(fmt::format("platform input {}: {}", input, e.what()));
    }
    done->sent = true;
    if (r)
      done->complete(line_of(Json{{"id", done->id}, {"ok", std::move(*r)}}));
    else
      done->complete(line_of(Json{{"id", done->id}, {"error", r.error()}}));
  });
}

void Session::handle_subscribe(const Json& id, const Json& list) {
  std::set<std::string> events;
  if (list.is_string()) {
    if (list != "*") events.insert(list.get<std::string>());
  } else if (list.is_array()) {
    for (const auto& e : list) {
      if (!e.is_string()) {
        send(Json{{"id", id}, {"error", "invalid message: subscribe expects event names"}});
        return;
      }
      events.insert(e.get<std::string>());
    }
  } else if (!list.is_boolean() || !list.get<bool>()) {
    send(Json{{"id", id}, {"error", "invalid message: subscribe expects event names"}});
    return;
  }
  {
    std::lock_guard lock(sub_mu_);
    subscribed_ = true;
    all_events_ = events.empty();
    events_ = std::move(events);
  }
  send(Json{{"id", id}, {"ok", nullptr}});
}

void Session::enqueue(std::string line) {
  if (closed_) {
    --unsent_;
    return;
  }
  const Options& o = core_->options();
  // A peer that does not read its output is cut off before it costs too much.
  if (outbox_bytes_ > 0 && (outbox_bytes_ + line.size() > o.outbox_limit ||
                            core_->outbox_total_.load() + line.size() > o.outbox_total_limit)) {
    util::logf("ipc", "closing a connection that does not read its replies ({} bytes waiting)", outbox_bytes_);
    --unsent_;
    close();
    return;
  }
  outbox_bytes_ += line.size();
  core_->outbox_total_ += line.size();
  outbox_.push_back(std::move(line));
  write_more();
}

std::vector<asio::const_buffer> Session::front_buffers() const {
  std::vector<asio::const_buffer> bufs;
  size_t total = 0;
  for (size_t i = 0; i < outbox_.size() && bufs.size() < 64 && total < (1u << 20); ++i) {
    size_t skip = i == 0 ? front_written_ : 0;
    bufs.emplace_back(outbox_[i].data() + skip, outbox_[i].size() - skip);
    total += outbox_[i].size() - skip;
  }
  return bufs;
}

void Session::consume(size_t n) {
  size_t freed = 0;
  while (n > 0 && !outbox_.empty()) {
    size_t left = outbox_.front().size() - front_written_;
    if (n >= left) {
      n -= left;
      freed += outbox_.front().size();
      if (outbox_.front().capacity() >= util::TextRoom::MIN_BYTES) give_room(std::move(outbox_.front()));
      outbox_.pop_front();
      front_written_ = 0;
      --unsent_;
    } else {
      front_written_ += n;
      n = 0;
    }
  }
  outbox_bytes_ -= freed;
  core_->outbox_total_ -= freed;
}

void Session::write_more() {
  if (writing_ || closed_ || outbox_.empty() || !own_wire()) return;
  // What the socket takes at once is written here and now (the socket never
  // blocks): a reply then costs one system call, with no completion handler
  // and no stall timer. Only output the peer has not made room for waits.
  while (direct_writes_ && !outbox_.empty()) {
    boost::system::error_code ec;
    const size_t n = socket_.write_some(front_buffers(), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) {
      close();
      return;
    }
    consume(n);
  }
  if (outbox_.empty()) {
    wire_.store(kFree);
    return;
  }
  auto bufs = front_buffers();
  writing_ = true;
  auto self = shared_from_this();
  stall_timer_.expires_after(core_->options().stall_timeout);
  stall_timer_.async_wait(asio::bind_executor(strand_, [self](const boost::system::error_code& ec) {
    if (ec || self->closed_ || !self->writing_) return;
    if (self->stall_timer_.expiry() > std::chrono::steady_clock::now()) return;  // re-armed since
    util::logf("ipc", "closing a connection that took no output for {} ms",
               self->core_->options().stall_timeout.count());
    self->close();
  }));
  socket_.async_write_some(bufs, asio::bind_executor(strand_, [self](const boost::system::error_code& ec, size_t n) {
                             self->on_write(ec, n);
                           }));
}

void Session::on_write(const boost::system::error_code& ec, size_t n) {
  writing_ = false;
  if (closed_) return;
  if (ec) {
    close();
    return;
  }
  stall_timer_.cancel();
  consume(n);
  if (outbox_.empty()) wire_.store(kFree);
  write_more();
  process();  // room again: take the lines held back
  finish_if_done();
}

void Session::finish_if_done() {
  if (closed_ || writing_ || !outbox_.empty()) return;
  if (finishing_ || (peer_done_ && inflight_ == 0 && inbuf_.find('\n') == std::string::npos)) close();
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ec;
  stall_timer_.cancel();
  idle_timer_.cancel();
  socket_.shutdown(stream::socket::shutdown_both, ec);
  int w = wire_.load();
  while (w != kDirect && !wire_.compare_exchange_weak(w, kShut)) {
  }
  if (w == kDirect)
    close_deferred_ = true;  // a thread is writing: after_direct closes the socket
  else
    socket_.close(ec);
  core_->outbox_total_ -= outbox_bytes_;
  const bool large_outbox = outbox_bytes_ >= kKeepBuffer;
  outbox_bytes_ = 0;
  unsent_ -= outbox_.size();
  outbox_.clear();
  // Unread output a peer left behind goes back to the system as a long line's memory does.
  if (large_outbox) core_->trim_soon();
  // The line buffer stays: `process` may be reading it up the stack; it is
  // released there (or with the session).
  release_budget();
  core_->session_closed(this);
  scope_->close();  // page listeners and the like end with the connection
}

}  // namespace detail

}  // namespace korvale::fw::transport
