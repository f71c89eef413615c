#pragma once

namespace vornak {

class PollAndAppend;
class PollToNodeTree;
class PollNodeData;
class ConfigurePollNodeData;

namespace detail {

// Dispatches each poll command to the collaborators it runs with.
class ClientCommandVisitor {
public:
  virtual void visit(PollAndAppend& command) = 0;
  virtual void visit(PollToNodeTree& command) = 0;
  virtual void visit(PollNodeData& command) = 0;
  virtual void visit(ConfigurePollNodeData& command) = 0;

protected:
  ~ClientCommandVisitor() = default;
};

}  // namespace detail

// A poll operation, run by `ClientSession::execute` on the session's poll pipeline.
class ClientCommand {
public:
  virtual ~ClientCommand() = default;
  virtual void accept(detail::ClientCommandVisitor& visitor) = 0;

protected:
  ClientCommand() = default;
  ClientCommand(const ClientCommand&) = default;
  ClientCommand& operator=(const ClientCommand&) = default;
};

// The accept of every command: the visitor's overload for the command's own type.
template <typename Derived>
class VisitableClientCommand : public ClientCommand {
public:
  void accept(detail::ClientCommandVisitor& visitor) override { visitor.visit(static_cast<Derived&>(*this)); }
};

}  // namespace vornak
