// SignalWatch: how a conversion meets Ctrl-C, SIGTERM and SIGHUP. The front
// implements it (front/interruption.h); the core and the engine sides only
// say what a signal should find.
//
// Before the copy writes, a signal ends the program, after undoing what the
// run made that holds nothing of the operator's (a TO file it created, a dry
// run's copy, an install into a TO without tables): each side hands such an
// undo over while it stands. While the run may be stopped (StoppingScope), a
// signal instead asks the run to stop: the writer takes TO back and the run
// ends as interrupted.

#ifndef VARNOK_CONVERTER_SIGNAL_WATCH_H_
#define VARNOK_CONVERTER_SIGNAL_WATCH_H_

// What a signal that ends the program undoes first. Undo runs inside a
// signal handler: it allocates nothing and calls only async-signal-safe
// functions. Everything it needs is prepared before it is handed over.
class SignalUndo {
 public:
  virtual void Undo() const noexcept = 0;

 protected:
  ~SignalUndo() = default;
};

class SignalWatch {
 public:
  virtual ~SignalWatch() = default;

  // From now until Withdraw, a signal that ends the program calls
  // `undo.Undo()` first; `undo` outlives its registration. Undos run in the
  // order they were handed over.
  virtual void UndoOnSignal(const SignalUndo& undo) = 0;
  virtual void Withdraw(const SignalUndo& undo) noexcept = 0;

  // While stopping is on, a signal asks the run to stop instead of ending
  // the program (see StoppingScope).
  virtual void BeginStopping() noexcept = 0;
  virtual void EndStopping() noexcept = 0;
  // Whether a signal arrived while stopping was on.
  virtual bool StopRequested() const noexcept = 0;

  // The conversion is committed: from now on a signal ends the program as a
  // success, and nothing is undone (what the run made is its result).
  virtual void MarkConverted() noexcept = 0;
};

// Stopping on for the scope's life.
class StoppingScope {
 public:
  explicit StoppingScope(SignalWatch& watch) noexcept : watch_(watch) { watch_.BeginStopping(); }
  ~StoppingScope() { watch_.EndStopping(); }
  StoppingScope(const StoppingScope&) = delete;
  StoppingScope& operator=(const StoppingScope&) = delete;

 private:
  SignalWatch& watch_;
};

#endif  // VARNOK_CONVERTER_SIGNAL_WATCH_H_
