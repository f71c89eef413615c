#include "qvInterface/qvCore/command_log/api_command_info.hpp"

namespace vornak {

void ApiCommandInfoVisitor::visit(const ConnectServerInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SetDoubleInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SetIntInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SetByteInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SetStringInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SyncSetDoubleInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SyncSetIntInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SyncSetByteInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SyncSetStringInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetDoubleInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetIntInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetByteInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetStringInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetDemodInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetDioInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetAuxInInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetComplexInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const ListNodesInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SubscribeInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const UnsubscribeInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetAsEventInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const UpdateInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const PollEventInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const PollInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const ConnectDeviceInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const DisconnectDeviceInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SyncInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const EchoDeviceInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const GetInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SetComplexInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const SetVectorInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const TransactionBeginInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const TransactionalSetDoubleInfo& record) {
  defaultVisit(record);
}
void ApiCommandInfoVisitor::visit(const TransactionalSetComplexInfo& record) {
  defaultVisit(record);
}
void ApiCommandInfoVisitor::visit(const TransactionalSetIntInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const TransactionalSetByteInfo& record) { defaultVisit(record); }
void ApiCommandInfoVisitor::visit(const TransactionalSetVectorInfo& record) {
  defaultVisit(record);
}
void ApiCommandInfoVisitor::visit(const TransactionEndInfo& record) { defaultVisit(record); }

void ApiCommandInfoVisitor::defaultVisit(const ApiCommandInfo& /*record*/) {}

}  // namespace vornak
