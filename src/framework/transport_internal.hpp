// What the files of the IPC transport share: the socket files this process
// owns, the server core, its sessions and the registry of live servers.
// Only the transport's own files include this header; `transport.hpp` is the
// public surface.
//
// The jobs and their files: claiming the socket (transport_claim.cpp), the
// platform input registry (transport_inputs.cpp), one connection's session
// (transport_session.cpp), the server that accepts and owns sessions
// (transport_server.cpp), and the process-wide list of live servers stopped
// at exit (transport_servers.cpp).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "framework/app.hpp"
#include "framework/ipc.hpp"
#include "framework/transport.hpp"
#include "util/json_read.hpp"
#include "util/text_room.hpp"

namespace korvale::fw::transport::detail {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using stream = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;

inline constexpr size_t kMaxDepth = 256;
inline constexpr size_t kReadChunk = 16 * 1024;
// A line longer than one chunk is read on in steps of this size.
inline constexpr size_t kLongRead = 512 * 1024;
inline constexpr size_t kKeepBuffer = 1u << 20;  // larger line buffers are released after use
// Longer lines are parsed on the runtime's blocking pool, so a large message
// never holds an I/O thread that other connections share.
inline constexpr size_t kParseElsewhere = 64 * 1024;
// From this size on a line being received, and then parsed, draws on the
// line budget (see LineBudget).
inline constexpr size_t kBudgetFrom = 1u << 20;
// While a line is parsed it is counted at this many times its size: the text
// and what the parser and the message built from it take.
inline constexpr size_t kParseFactor = 8;
// Once parsed, until its command is done, at this many times its size: the
// message, and the copy the command may make of it.
inline constexpr size_t kCallFactor = 2;
// After a line of this size or more has been handled, the heap's free pages
// go back to the system a moment later.
inline constexpr size_t kTrimFrom = 4u << 20;
// Up to this size a connection's line buffers and parser memory serve its
// next long line; a longer line's go with it.
inline constexpr size_t kKeepLongFor = 8u << 20;
inline constexpr size_t kMaxLabel = 256;
inline constexpr size_t kMaxCommand = 256;

std::string errno_text(int e);

// -- socket files this process owns (transport_claim.cpp) -----------------------------

struct Bound {
  int fd = -1;
  ino_t ino = 0;
};

// Binds and listens on `path`, under an exclusive lock on "<dir>/ipc.lock" so
// that two processes never both take (or both replace) the socket. nullopt:
// another instance is live there.
Result<std::optional<Bound>> bind_socket(const fs::path& path);
// The given path, else `socket_path()`.
Result<fs::path> resolve_path(const std::optional<fs::path>& given);
// Records a socket file this process bound, so exit paths remove it;
// `keep_fd` keeps its descriptor for a later `adopt_claimed`.
void remember_socket_file(const fs::path& path, const Bound& b, bool keep_fd);
// Takes a descriptor claimed earlier for `path`, if there is one.
std::optional<Bound> adopt_claimed(const fs::path& path);
// Unlinks `path` if it is still the socket we bound (same inode).
void unlink_if_ours(const fs::path& path, ino_t ino);
void forget_socket_file(const fs::path& path, ino_t ino);

// -- live servers (transport_servers.cpp) ----------------------------------------------

class Core;
// Adds a server `app` started to those `stop_all(app)` stops.
void remember_server(const AppHandle& app, std::shared_ptr<Core> core);
// Drops a stopped server from that list (its last hold is released outside the lock).
void forget_server(const AppHandle& app, const Core* core);

// -- messages -----------------------------------------------------------------------------

// A message line: its JSON text and the line feed.
// `room`: where the line of a long reply may find room to be written in.
std::string line_of(const Json& message, util::TextRoom* room = nullptr);
// Hands the message's long string members' buffers to `room`.
void give_long_strings(Json& message, util::TextRoom& room);
Json reply_message(const Json& id, InvokeResponse&& r);

// -- room for long lines (transport_session.cpp) ----------------------------------------

class Session;

// Bytes the long lines of many connections may take at once: while they are
// received, while they are parsed and while the command they carry runs. A
// connection that needs more than is left stops reading (or parsing) until
// room is given back; it is never refused. When nothing gives room back by
// itself (no line is being parsed or handled: every holder waits for room or
// for its own peer), the holder that has held room longest among those
// waiting for it goes past the budget, so lines never wait on each other;
// only one line at a time is past the budget, and it keeps that place until
// it is done. Memory stays within the budget, or one line beyond it.
class LineBudget {
 public:
  explicit LineBudget(size_t total) : total_(total) {}
  // What a holder's room is for: a line being received, or a whole line
  // being parsed and then handled by its command.
  enum class Use { Receive, Handle };
  // Grants `n` more bytes to the holder `ticket` (0 before its first ask,
  // then set). Refused: `wake` runs (on the thread that gives room back,
  // outside the lock) once the holder may ask again.
  bool take(uint64_t& ticket, size_t n, Use use, std::function<void()> wake);
  // Gives back `n` of the holder's bytes; it goes on holding the rest.
  void give_part(uint64_t ticket, size_t n);
  // Gives back all the holder holds; the holder ends.
  void give(uint64_t& ticket);
  size_t used() const {
    std::lock_guard lock(mu_);
    return used_;
  }

 private:
  struct Holder {
    size_t bytes = 0;
    bool handling = false;  // its line is being parsed or handled
  };
  // The waiters to wake (all of them: each asks again), under the lock.
  std::vector<std::function<void()>> take_waiters_locked();

  mutable std::mutex mu_;
  const size_t total_;
  size_t used_ = 0;
  uint64_t next_ticket_ = 1;
  std::map<uint64_t, Holder> holders_;
  size_t handling_ = 0;  // holders whose line is being parsed or handled
  uint64_t past_ = 0;    // the holder let past the budget, if any
  std::map<uint64_t, std::function<void()>> waiters_;  // by ticket: the longest holder first
};

// Room of a line budget that one line holds. It is given back once: all of
// it at the latest when the hold goes, wherever the line's work ended.
class BudgetHold {
 public:
  explicit BudgetHold(std::shared_ptr<LineBudget> budget) : budget_(std::move(budget)) {}
  // The hold moves; the one left behind draws on the same budget, holding nothing.
  BudgetHold(BudgetHold&& o) noexcept
      : budget_(o.budget_), ticket_(std::exchange(o.ticket_, 0)), held_(std::exchange(o.held_, 0)),
        handling_(std::exchange(o.handling_, false)) {}
  BudgetHold& operator=(BudgetHold&& o) noexcept {
    if (this != &o) {
      release();
      budget_ = o.budget_;
      ticket_ = std::exchange(o.ticket_, 0);
      held_ = std::exchange(o.held_, 0);
      handling_ = std::exchange(o.handling_, false);
    }
    return *this;
  }
  ~BudgetHold() { release(); }

  size_t held() const { return held_; }
  // Holds `want` bytes in all (true); refused, `wake` runs once room may
  // have come. A received line asks in steps of a few MiB, so seldom.
  bool hold(size_t want, LineBudget::Use use, std::function<void()> wake);
  // Gives back what it holds beyond `n`.
  void shrink_to(size_t n);
  void release();

 private:
  std::shared_ptr<LineBudget> budget_;
  uint64_t ticket_ = 0;
  size_t held_ = 0;
  bool handling_ = false;
};

// The budget every server of the process shares (kLineBudget).
const std::shared_ptr<LineBudget>& process_line_budget();

// -- one connection (transport_session.cpp) ---------------------------------------------

// One connection. Everything but `wants`/`subscribe` runs on its strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `core` outlives the session: what holds a session off the core's own
  // threads (a parse in flight) holds the core too, and what reaches one
  // from outside takes the core first.
  Session(Core* core, stream::socket socket, Strand strand);
  ~Session();

  void start() {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);  // writes first go straight out (see write_more)
    direct_writes_ = !ec;
    read_more();
  }

  // Thread-safe: queue an outgoing line (a reply if `completes_call`).
  void deliver(std::string line, bool completes_call);
  // Thread-safe: close from outside (server stop).
  void shutdown_from_outside();
  // Closes at once; only once no I/O thread runs.
  void close_now() { close(); }
  // Thread-safe: the global cap on calls in flight has room again.
  void resume_from_outside();
  // Thread-safe: the line budget has room again.
  void budget_room();

  bool wants(const std::string& event) {
    std::lock_guard lock(sub_mu_);
    return subscribed_ && (all_events_ || events_.count(event) > 0);
  }

 private:
  friend class Core;
  void read_more();
  void on_read(const boost::system::error_code& ec, size_t n);
  void process();
  bool may_take_line();
  // A message read from one line, or the error reply it gets.
  struct Parsed {
    std::optional<Json> message;
    std::string error;
  };
  // Reads a line with the connection's reader; the second form gives the
  // line up to it, to be read where it lies.
  static Parsed parse_line(util::JsonLinearReader& reader, std::string_view line);
  static Parsed parse_line(util::JsonLinearReader& reader, std::string&& line);
  static Parsed parsed_message(util::LinearRead read);
  void handle_line(std::string_view line) {
    Parsed parsed = parse_line(*reader_, line);
    handle_parsed(parsed);
  }
  void handle_parsed(Parsed& parsed);
  // The line being received will not be taken: answered as too long, and
  // the connection closes once that is written.
  void refuse_line();
  // Frees a large buffer on the blocking pool, not on the I/O thread.
  void free_elsewhere(std::string&& text);
  // Closes the connection if its half-received long line has had no input
  // for `line_idle_timeout` (armed while a read waits holding budget).
  void watch_idle_line();
  // Hands a long line to the blocking pool; this connection takes no further
  // line until it has been handled, so lines are handled in their order.
  // The line is inbuf_[start, nl); when it is handed on, it leaves inbuf_
  // (moved, not copied, when it starts the buffer) with its line feed.
  bool parse_elsewhere(size_t start, size_t nl);
  // Thread-safe: a line parsed off the I/O threads is handled on the strand.
  // `room`: the long line's buffer, kept for the next long line.
  // `hold`: the line's room of the budget, kept until its command is done.
  void parsed_elsewhere(Parsed parsed, std::string room, size_t size, BudgetHold hold);
  void handle_invoke(const Json& id, Json& msg);
  void handle_platform(const Json& id, const Json& msg);
  void handle_subscribe(const Json& id, const Json& list);
  void send(const Json& message) {
    ++unsent_;
    enqueue(line_of(message));
  }
  // Queues a line already counted in unsent_.
  void enqueue(std::string line);
  // Takes the wire for the strand; false while another thread writes.
  bool own_wire();
  // Writes what the socket takes now, from another thread; answers how much.
  size_t send_now(std::string_view line);
  // On the strand, after a direct write: the rest of the line (if any) and
  // the call's completion.
  void after_direct(std::string rest, bool completes_call);
  void write_more();
  // The outbox's first unwritten bytes, as one gathered write takes them.
  std::vector<asio::const_buffer> front_buffers() const;
  // Drops `n` written bytes from the front of the outbox.
  void consume(size_t n);
  void on_write(const boost::system::error_code& ec, size_t n);
  void finish_if_done();
  void close();
  // The application's room for long texts; a written line's buffer goes there.
  util::TextRoom* text_room() const;
  void give_room(std::string&& line);
  // Holds `want` bytes of the line budget in all (true), or waits for room.
  bool hold_budget(size_t want, LineBudget::Use use);
  void release_budget() { budget_.release(); }
  // A callback that hands a finished call's reply back to this session;
  // `trim`: the call came in a long line, whose memory goes back afterwards;
  // `hold`: that line's room of the budget, given back as the call ends.
  std::function<void(std::string)> completer(bool trim = false, std::shared_ptr<BudgetHold> hold = nullptr);

  Core* const core_;
  const std::weak_ptr<Core> weak_core_;
  stream::socket socket_;
  Strand strand_;
  asio::steady_timer stall_timer_;
  asio::steady_timer idle_timer_;
  bool idle_watched_ = false;
  std::chrono::steady_clock::time_point read_since_;  // the read in progress was started
  std::shared_ptr<CallerScope> scope_ = std::make_shared<CallerScope>();

  std::array<char, kReadChunk> chunk_{};
  std::unique_ptr<char[]> long_chunk_;  // while a long line arrives
  char* read_into_ = nullptr;           // the buffer of the read in progress
  std::string inbuf_;
  size_t scanned_ = 0;  // inbuf_ holds no newline before this offset
  // The room the connection's last long line took with its parser padding:
  // the next long one is received into that much at once, not regrown.
  size_t long_line_room_ = 0;
  bool reading_ = false;
  bool peer_done_ = false;   // the peer closed its side: finish and close
  bool finishing_ = false;   // close once the output is written
  bool closed_ = false;
  bool waiting_global_ = false;
  bool parsing_ = false;  // a long line is being parsed off the I/O threads
  // Reads the lines, one at a time: on the strand, or a long one on the
  // blocking pool while parsing_ (when the strand takes no line). Its working
  // memory serves the connection's next line, unless that line was longer
  // than kKeepLongFor (a fresh reader then takes its place).
  std::unique_ptr<util::JsonLinearReader> reader_ = std::make_unique<util::JsonLinearReader>(kMaxDepth);
  // Room of the line budget the line being received holds (a complete line
  // takes it along to its parse and its command).
  BudgetHold budget_;
  // The line being handled was long: its call's completion trims the heap
  // and gives back its room of the budget (taken by the call it makes).
  bool long_line_call_ = false;
  std::shared_ptr<BudgetHold> call_hold_;
  // The last long line's buffer: the next long one is received into it rather
  // than into freshly mapped memory.
  std::string long_line_spare_;

  std::deque<std::string> outbox_;
  size_t outbox_bytes_ = 0;
  size_t front_written_ = 0;
  bool writing_ = false;
  bool direct_writes_ = false;  // the socket is non-blocking: write_more may write at once
  size_t inflight_ = 0;

  // Who writes to the socket: nobody, the strand (from its outbox), a thread
  // delivering a line itself, or nobody ever again (the socket is closed or
  // closing). A line is written by the thread that delivers it when nothing
  // else is waiting to be written, so a reply leaves at once, without a hop
  // to an I/O thread; lines of one thread keep their order either way.
  enum Wire : int { kFree, kStrand, kDirect, kShut };
  std::atomic<int> wire_{kFree};
  std::atomic<size_t> unsent_{0};  // lines handed to the strand and not yet written
  bool close_deferred_ = false;    // close() met a direct writer: the socket closes after it

  std::mutex sub_mu_;
  bool subscribed_ = false;
  bool all_events_ = false;
  std::set<std::string> events_;
};

// -- the server (transport_server.cpp) ---------------------------------------------------

class Core : public Server, public std::enable_shared_from_this<Core> {
 public:
  Core(const AppHandle& app, fs::path path, Options opts, Bound bound)
      : budget_(opts.line_budget ? std::make_shared<LineBudget>(opts.line_budget) : process_line_budget()),
        app_(app.downgrade()),
        path_(std::move(path)),
        opts_(std::move(opts)),
        socket_ino_(bound.ino),
        ctxs_(make_contexts(opts_.io_threads)),
        accept_strand_(asio::make_strand(*ctxs_.front())),
        acceptor_(*ctxs_.front()),
        accept_timer_(accept_strand_) {
    for (auto& c : ctxs_) work_.push_back(asio::make_work_guard(*c));
    boost::system::error_code ec;
    acceptor_.assign(stream(), bound.fd, ec);
    if (ec) ::close(bound.fd);
  }
  ~Core() override { stop(); }

  const fs::path& path() const override { return path_; }
  const Options& options() const { return opts_; }

  // Starts accepting and the I/O threads (owned by the application).
  Result<void> run();
  void stop() override;
  ServerStats stats() const override;

  std::optional<AppHandle> app() const { return app_.upgrade(); }
  bool stopped() const { return stopped_.load(); }

  // Accounting shared by every session.
  std::atomic<size_t> inflight_total_{0};
  std::atomic<size_t> outbox_total_{0};

  bool global_room() const { return inflight_total_.load() < opts_.max_inflight_total; }
  void wait_for_room(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(waiters_mu_);
    waiters_.push_back(s);
  }
  // A call finished somewhere: wake sessions held back by the global cap.
  void call_finished();
  const std::shared_ptr<LineBudget>& line_budget() const { return budget_; }
  // A long line has been handled: the heap's free pages go back to the
  // system once no other long line has been handled for a moment.
  void trim_soon();

  void session_closed(const Session* s) {
    std::lock_guard lock(sessions_mu_);
    std::erase_if(sessions_, [s](auto& kv) { return kv.second.get() == s; });
  }

 private:
  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }
  void io_thread(asio::io_context& ctx, const std::stop_token& token);
  std::vector<std::shared_ptr<Session>> live_sessions() const;
  void accept_next();
  void push_event(const EmittedEvent& ev);
  void arm_trim();

  // Declared before the io_context: sessions destroyed with its queued
  // handlers still reach these. The server owns each session until it closes
  // (a session held back by its limits has no I/O pending to keep it).
  mutable std::mutex sessions_mu_;
  std::map<uint64_t, std::shared_ptr<Session>> sessions_;
  uint64_t next_session_ = 1;
  std::mutex waiters_mu_;
  std::vector<std::weak_ptr<Session>> waiters_;
  // This server's own line budget (Options::line_budget), else the process's.
  const std::shared_ptr<LineBudget> budget_;
  mutable std::mutex threads_mu_;
  std::condition_variable threads_cv_;
  size_t threads_running_ = 0;

  WeakAppHandle app_;
  const fs::path path_;
  const Options opts_;
  const ino_t socket_ino_;
  ListenerId sink_ = 0;
  std::atomic<bool> stopped_{false};
  bool backing_off_ = false;

  // One event loop per I/O thread: a connection stays on the loop it was
  // given, so its reads, its cheap calls and its writes run on one thread,
  // with no hand-over between threads on the way. The first loop also accepts.
  std::vector<std::unique_ptr<asio::io_context>> ctxs_;
  std::atomic<size_t> next_ctx_{0};
  Strand accept_strand_;
  stream::acceptor acceptor_;
  asio::steady_timer accept_timer_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::steady_timer trim_timer_{accept_strand_};
  std::atomic<bool> trim_armed_{false};
  std::atomic<int64_t> trim_due_{0};  // steady clock, nanoseconds
};

}  // namespace korvale::fw::transport::detail
