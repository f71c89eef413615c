"""The orchestrator role of the test server: `Orchestrator` as the bootstrap capability,
answering kernel look-ups with the descriptors the test sets through the control port.

A descriptor travels as JSON: {"host": "127.0.0.1", "port": 1234, "protocol": "capnp" | "binmsg"
| a number, "uid": 32 hex digits (any even number of them, for malformed uids), "isRemote":
false, "version": "1.5.0"}. An answer is {"descriptor": {...}}, {"error": {"code": n,
"message": "..."}}; the error code may lie outside the enumeration."""

from .schema import orchestrator
from .server import SessionMethods


def fill_descriptor(builder, descriptor):
    builder.host = descriptor.get("host", "")
    builder.port = descriptor.get("port", 0)
    # A number outside the enumeration stands for a newer peer's protocol.
    builder.protocol = descriptor.get("protocol", "capnp")
    builder.uid = bytes.fromhex(descriptor.get("uid", ""))
    builder.isRemote = descriptor.get("isRemote", False)
    builder.version = descriptor.get("version", "")


class OrchestratorMethods(SessionMethods):
    def _answer(self, context, answer, fault):
        if fault is not None and fault.action == "null":
            return
        if fault is not None and fault.action == "err":
            answer = {"error": {"code": fault.code, "message": fault.message}}
        result = context.results.init("result")
        if answer is None:
            answer = {"error": {"code": 2, "message": "no kernel known for this request"}}
        if "error" in answer:
            error = result.init("err")
            error.code = answer["error"]["code"]
            error.message = answer["error"].get("message", "")
        else:
            fill_descriptor(result.init("ok"), answer["descriptor"])

    async def getKernelInfo_context(self, context):
        p = context.params
        device = p.device.deviceId
        fault = await self._begin("getKernelInfo", [device], deviceId=device,
                                  interface=str(p.devConnSettings.interface),
                                  disableKernelAutoLaunch=p.devConnSettings.disableKernelAutoLaunch,
                                  apiLevel=p.devConnSettings.apiLevel)
        self._answer(context, self.server.device_kernels.get(device.lower()), fault)

    async def getSelfKernelInfo_context(self, context):
        fault = await self._begin("getSelfKernelInfo", [])
        self._answer(context, self.server.self_kernel, fault)


class OrchestratorServer(OrchestratorMethods, orchestrator.Orchestrator.Server):
    pass
