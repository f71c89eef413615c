/*
 * Checks the scopes in which a compilation declares, reads and changes names. Each test builds a
 * Scopes object, which joins the predefined constants to a fresh global scope, and then grows
 * child scopes from it with createSubScope. Lookups and writes made through a child reach the
 * scopes above it, and the child's state and dryRun flag decide whether such a write is refused,
 * dropped or carried out. Refusals are checked by their exact exception text. Register and label
 * counters are shared by all scopes and restart when a new global scope is built.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/message_of.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/StaticResources.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {
namespace {

using test::messageOf;

// A compilation's scope pair: the predefined constants of a device type and "global" above them.
struct Scopes {
  // The static scope is filled from the constants before the global scope is placed on top of it.
  // The warning callback captures this, so a Scopes object must stay where it was built and must
  // not be copied or moved while its scopes are in use.
  explicit Scopes(AwgDeviceType type = AWG_DEVICE_MORSK_SG) {
    AWGCompilerConfig config;
    config.deviceType = type;
    constants = getDeviceConstants(type);
    staticScope = std::make_shared<StaticResources>(
        [this](const std::string& text) { warnings.push_back(text); });
    staticScope->init(config, constants);
    global = std::make_shared<GlobalResources>(staticScope);
  }

  // Members are destroyed in reverse order, so this object's hold on the scopes ends before the
  // warnings list that the callback writes to is gone.
  DeviceConstants constants;
  std::vector<std::string> warnings;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<GlobalResources> global;
};

TEST(MivoScopes, registers_and_labels_restart_with_every_global_scope) {
  // The first pair uses up a register and a label, so the values below can start over only if
  // building the second pair resets the counters.
  Scopes first;
  Resources::getRegister();
  Resources::newLabel("x");
  Scopes scopes;
  EXPECT_EQ(Resources::getRegister(), 1);
  EXPECT_EQ(Resources::getRegister(), 2);
  scopes.global->addVar("a", VAR_SUB_TYPE_NONE);
  // The two bare calls took registers 1 and 2, so the variable gets 3. Asking again returns the
  // same register and takes no new one.
  EXPECT_EQ(scopes.global->getRegister("a"), 3);
  EXPECT_EQ(scopes.global->getRegister("a"), 3);
  // One counter serves all labels whatever their prefix, which keeps them distinct: start0, end1,
  // label2. An empty prefix is replaced by the word label.
  EXPECT_EQ(Resources::newLabel("start"), "start0");
  EXPECT_EQ(Resources::newLabel("end"), "end1");
  EXPECT_EQ(Resources::newLabel(""), "label2");
}

TEST(MivoScopes, names_are_declared_once_per_scope_and_never_over_a_predefined_one) {
  Scopes scopes;
  scopes.global->addCvar("x", 1.0, VAR_SUB_TYPE_NONE);
  EXPECT_EQ(messageOf<ResourcesException>([&] { scopes.global->addVar("x", VAR_SUB_TYPE_NONE); }),
            "tried to define 'x' but it is already defined");
  EXPECT_EQ(messageOf<ResourcesException>([&] { scopes.global->addConst("true", 2.0, VAR_SUB_TYPE_NONE); }),
            "tried to define 'true' but it is already defined");
  // A child's name is its parent's name, a colon and its own part, so the name spells the whole
  // path from global.
  auto child = scopes.global->createSubScope("if-body");
  EXPECT_EQ(child->name, "global:if-body");
  EXPECT_EQ(child->createSubScope("for")->name, "global:if-body:for");
  // A child may declare a name that its parent has, even with another kind. The inner string hides
  // the outer cvar, which keeps its value 1.0. Predefined names are the exception and are refused
  // at any depth tried here.
  child->addString("x", std::string("inner"));
  EXPECT_EQ(child->readString("x", eOUT).value.toString(), "inner");
  EXPECT_EQ(scopes.global->readCvar("x", eOUT).value.toDouble(), 1.0);
  EXPECT_EQ(messageOf<ResourcesException>([&] { child->addWave("true", std::string("w")); }),
            "tried to define 'true' but it is already defined");
}

TEST(MivoScopes, reading_or_writing_a_record_as_another_kind_is_refused) {
  Scopes scopes;
  auto& g = *scopes.global;
  g.addConst("c", 1.0, VAR_SUB_TYPE_NONE);
  g.addString("s", std::string("text"));
  g.addWave("w", std::string("wave0"));
  g.addCvar("cv", 2.0, VAR_SUB_TYPE_NONE);
  // Read errors name the stored kind first and the wanted kind second. The write error further
  // down turns this around: the kind being written comes first, then the kind of the record.
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.readString("c", eOUT); }),
            "type mismatch, can't read const as string");
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.readWave("s", eOUT); }),
            "type mismatch, can't read string as wave");
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.readConst("w", eOUT); }),
            "type mismatch, can't read wave as const");
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.readCvar("c", eOUT); }),
            "type mismatch, can't read const as cvar");
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.checkVar("s"); }),
            "type mismatch, can't read string as var");
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.updateCvar("c", 3.0, VAR_SUB_TYPE_NONE); }),
            "type mismatch, can't write cvar to const");
  // A missing name gives two different messages: reading a value calls it uninitialized, asking
  // for its type calls it unknown.
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.readConst("nothing", eOUT); }),
            "tried to access uninitialized variable 'nothing'");
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.getVariableType("nothing"); }),
            "tried to access unknown variable 'nothing'");
  EXPECT_EQ(g.readWave("w", eOUT).value.toString(), "wave0");
  EXPECT_EQ(g.readConst("c", eOUT).varType, VAR_TYPE_CONST);
}

TEST(MivoScopes, uninitialised_records_are_readable_only_for_writing) {
  Scopes scopes;
  auto& g = *scopes.global;
  g.addString("s", VAR_SUB_TYPE_NONE);
  // With eIN a record without a value can be fetched, which an assignment target needs. With eOUT
  // the same record is refused, because its value would be used.
  EXPECT_EQ(g.readString("s", eIN).value.toString(), "");
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.readString("s", eOUT); }),
            "tried to access uninitialized variable 's'");
  g.addVar("v", VAR_SUB_TYPE_NONE);
  EXPECT_EQ(messageOf<ResourcesException>([&] { g.checkVar("v"); }),
            "tried to access uninitialized variable 'v'");
  // updateVar stores no value, since a var gets its value at run time. It marks the var as
  // written, and checkVar then accepts it.
  g.updateVar("v");
  EXPECT_NO_THROW(g.checkVar("v"));
  // A var with the argument subtype counts as written from the start, because the caller supplies
  // it.
  g.addVar("p", VAR_SUB_TYPE_ARG);
  EXPECT_NO_THROW(g.checkVar("p"));
}

TEST(MivoScopes, compile_time_values_cannot_change_under_run_time_control_flow) {
  Scopes scopes;
  scopes.global->addCvar("n", 1.0, VAR_SUB_TYPE_NONE);
  auto loop = scopes.global->createSubScope("while-body");
  loop->setState(Resources::Loop);
  // The cvar lives in the global scope, but the state of the scope that the write goes through
  // decides. The same write made through the global scope below succeeds, although the loop scope
  // still exists.
  EXPECT_EQ(messageOf<ResourcesException>([&] { loop->updateCvar("n", 2.0, VAR_SUB_TYPE_NONE); }),
            "can't modify a cvar variable depending on a var or inside of a repeat loop");
  EXPECT_EQ(scopes.global->readCvar("n", eOUT).value.toDouble(), 1.0);
  scopes.global->updateCvar("n", 3.0, VAR_SUB_TYPE_NONE);
  EXPECT_EQ(scopes.global->readCvar("n", eOUT).value.toDouble(), 3.0);

  // Setting a state is not a plain assignment. The first call stores the state, and a second call
  // on the same scope raises it to LoopedBranch, whether the repeated state is Branch or Loop.
  auto branch = scopes.global->createSubScope("if");
  branch->setState(Resources::Branch);
  EXPECT_EQ(branch->state, Resources::Branch);
  branch->setState(Resources::Branch);
  EXPECT_EQ(branch->state, Resources::LoopedBranch);
  auto looped = scopes.global->createSubScope("for");
  looped->setState(Resources::Loop);
  looped->setState(Resources::Loop);
  EXPECT_EQ(looped->state, Resources::LoopedBranch);
}

TEST(MivoScopes, consts_are_set_once_unless_forced) {
  Scopes scopes;
  scopes.global->addConst("k", 1.0, VAR_SUB_TYPE_NONE);
  // The last argument is the force flag. Without it even a const of the matching kind refuses a
  // new value, and the old one stays.
  EXPECT_EQ(messageOf<ResourcesException>([&] { scopes.global->updateConst("k", 2.0, VAR_SUB_TYPE_NONE, false); }),
            "tried to modify const value");
  scopes.global->updateConst("k", 2.0, VAR_SUB_TYPE_NONE, true);
  EXPECT_EQ(scopes.global->readConst("k", eOUT).value.toDouble(), 2.0);
}

TEST(MivoScopes, a_dry_run_checks_assignments_but_keeps_the_old_values) {
  Scopes scopes;
  scopes.global->addCvar("n", 1.0, VAR_SUB_TYPE_NONE);
  auto outer = scopes.global->createSubScope("if-else");
  auto inner = outer->createSubScope("else-body");
  // The flag is set on the outer scope and the write goes through the inner one, so the write has
  // to look up the chain and not just at its own scope. Neither the value 1.0 nor the subtype may
  // change.
  outer->dryRun = true;
  inner->updateCvar("n", 5.0, VAR_SUB_TYPE_BOOL);
  EXPECT_EQ(scopes.global->readCvar("n", eOUT).value.toDouble(), 1.0);
  EXPECT_EQ(scopes.global->getVariableSubType("n"), VAR_SUB_TYPE_NONE);
  // The same write with the flag cleared takes effect, which shows that the flag stopped it and
  // not the nesting.
  outer->dryRun = false;
  inner->updateCvar("n", 5.0, VAR_SUB_TYPE_NONE);
  EXPECT_EQ(scopes.global->readCvar("n", eOUT).value.toDouble(), 5.0);
}

TEST(MivoScopes, return_data_belongs_to_the_nearest_function_scope) {
  Scopes scopes;
  EXPECT_EQ(messageOf<ResourcesException>([&] { scopes.global->getReturnType(); }),
            "return statement not in a function");
  auto function = scopes.global->addFunction("f", "()", VAR_TYPE_CONST);
  // A return statement usually sits in a nested block, so type, value and register set through
  // that block must land in the function's own scope.
  auto body = function->scope->createSubScope("if-body");
  EXPECT_EQ(body->getReturnType(), VAR_TYPE_CONST);
  body->setReturnValue(4.5);
  EXPECT_EQ(function->scope->getReturnValue().toDouble(), 4.5);
  body->setReturnReg(7);
  EXPECT_EQ(function->scope->getReturnReg(), 7);

  // A flagged scope between the return and its function drops the value: 9.0 is discarded and the
  // earlier 4.5 stays.
  auto flagged = function->scope->createSubScope("else-body");
  auto below = flagged->createSubScope("x");
  flagged->dryRun = true;
  below->setReturnValue(9.0);
  EXPECT_EQ(function->scope->getReturnValue().toDouble(), 4.5);
}

TEST(MivoScopes, the_dump_lists_the_scope_chain_but_never_the_predefined_constants) {
  Scopes scopes;
  scopes.global->addVar("v", VAR_SUB_TYPE_NONE);
  scopes.global->addCvar("c", 2.5, VAR_SUB_TYPE_NONE);
  auto child = scopes.global->createSubScope("while");
  child->setState(Resources::Loop);
  child->dryRun = true;
  const std::string text = scopes.global->toString();
  // The header ends with the scope's state. The global scope has none and closes with an empty
  // place, while the child, with the loop state and dryRun set, closes with ", Loop L)". The var
  // shows register 1 because a new Scopes restarts the count.
  EXPECT_EQ(text.substr(0, 14), "scope global (");
  EXPECT_NE(text.find(", )\n" + std::string(36, '-') + "\nv: v(Reg: 1)\ncv:c -> 2.5\n\n"),
            std::string::npos);
  EXPECT_NE(child->toString().find(", Loop L)\n"), std::string::npos);

  // printAll writes straight to standard output, so it has to be captured. It prints a scope
  // followed by its children, each in the form that toString gives for that scope alone.
  testing::internal::CaptureStdout();
  scopes.global->printAll();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, scopes.global->toString() + child->toString());
  EXPECT_EQ(printed.find("true"), std::string::npos);
}

}  // namespace
}  // namespace vornak
