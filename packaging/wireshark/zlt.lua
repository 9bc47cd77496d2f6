-- ZLT bus: a Wireshark dissector for ZLT captures (docs/capture.md).
--
-- A ZLT capture is pcapng with link type 147 (LINKTYPE_USER0): one packet
-- per frame with its bytes as they were on the line, requests (start byte
-- A5) and replies (5A), damaged frames whole, noise as it was heard. The
-- fields are documented in docs/capture.md; filter on them as usual, for
-- example `zlt.crc_ok == 0` or `zlt.cmd == 0x14 && zlt.addr == 3`.
--
-- Requests and replies are paired by sequence number and address; a request
-- learns of its reply (zlt.response_in) and of a missing one when the
-- capture is read twice (Wireshark always does; tshark with -2).

local zlt = Proto("zlt", "ZLT bus")

local REQUEST, REPLY = 0xA5, 0x5A
local HEADER, CRC, MAX_PAYLOAD = 4, 2, 48

-- The commands and their names as docs/protocol.md lists them.
local command_names = {
    [0x01] = "Identify", [0x02] = "Read factory record", [0x03] = "Set address", [0x04] = "Set baud rate",
    [0x05] = "Reset", [0x06] = "Is analog", [0x07] = "Identify all",
    [0x10] = "T7 get mode", [0x11] = "T7 set mode", [0x12] = "T7 get resolution", [0x13] = "T7 set resolution",
    [0x14] = "T7 get position", [0x15] = "T7 set position", [0x16] = "T7 set origin", [0x17] = "T7 strobe",
    [0x18] = "T7 sleep", [0x19] = "T7 wake up",
    [0x20] = "QC4 get mode", [0x21] = "QC4 set mode", [0x22] = "QC4 get resolution", [0x23] = "QC4 get position",
    [0x24] = "QC4 get count mode", [0x25] = "QC4 set resolution", [0x26] = "QC4 set position",
    [0x27] = "QC4 set count mode", [0x28] = "QC4 reset counter", [0x29] = "QC4 get all positions",
    [0x30] = "VL3 get mode", [0x31] = "VL3 set mode", [0x32] = "VL3 get resolution", [0x33] = "VL3 set resolution",
    [0x34] = "VL3 get position 1", [0x35] = "VL3 get position 2", [0x36] = "VL3 set position 1",
    [0x37] = "VL3 set position 2", [0x38] = "VL3 set origin", [0x39] = "VL3 get inputs", [0x3A] = "VL3 set outputs",
    [0x40] = "W6 get inputs", [0x41] = "W6 set outputs", [0x42] = "W6 set motors", [0x43] = "W6 set initial outputs",
    [0x44] = "W6 set initial motors",
}

local status_names = {
    [0x00] = "ok", [0x01] = "out of range", [0x02] = "bad port", [0x03] = "wrong model", [0x04] = "refused",
    [0x05] = "busy", [0x06] = "unknown command", [0x07] = "internal fault", [0x08] = "bad request",
    [0x09] = "address in use", [0xFE] = "extended",
}

local type_names = { [1] = "W6", [2] = "T7", [3] = "VL3", [4] = "Reserved", [5] = "QC4" }

-- Who answers a command: "device" (the address asked), "serial" (the device
-- named by serial number, from address 15), "slotted" (every device, from its
-- own address), "nobody" (a broadcast).
local answered_by = {
    [0x03] = "serial", [0x04] = "nobody", [0x05] = "nobody", [0x07] = "slotted",
    [0x17] = "nobody", [0x18] = "nobody", [0x19] = "nobody",
}

-- The values each command carries, by field: request, then good reply.
local values = {
    [0x01] = { {}, { "device_type", "serial", "firmware" } },
    [0x02] = { {}, { "device_type", "serial", "firmware", "device_address", "month", "day", "year", "config" } },
    [0x03] = { { "serial", "new_address" }, {} },
    [0x04] = { { "baud" }, {} },
    [0x06] = { {}, { "analog" } },
    [0x07] = { {}, { "device_type", "serial", "firmware" } },
    [0x10] = { {}, { "mode" } }, [0x11] = { { "mode" }, {} },
    [0x12] = { {}, { "resolution" } }, [0x13] = { { "resolution" }, {} },
    [0x14] = { {}, { "position" } }, [0x15] = { { "position" }, {} },
    [0x20] = { {}, { "mode" } }, [0x21] = { { "mode" }, {} },
    [0x22] = { { "port" }, { "resolution" } }, [0x23] = { { "port" }, { "position" } },
    [0x24] = { { "port" }, { "cmr" } }, [0x25] = { { "port", "resolution" }, {} },
    [0x26] = { { "port", "position" }, {} }, [0x27] = { { "port", "cmr" }, {} }, [0x28] = { { "port" }, {} },
    [0x29] = { {}, { "position", "position", "position", "position" } },
    [0x30] = { {}, { "mode" } }, [0x31] = { { "mode" }, {} },
    [0x32] = { {}, { "resolution" } }, [0x33] = { { "resolution" }, {} },
    [0x34] = { {}, { "position_float" } }, [0x35] = { {}, { "position_float" } },
    [0x36] = { { "position_float" }, {} }, [0x37] = { { "position_float" }, {} },
    [0x39] = { {}, { "inputs" } }, [0x3A] = { { "outputs" }, {} },
    [0x40] = { {}, { "inputs" } }, [0x41] = { { "outputs" }, {} }, [0x42] = { { "motors" }, {} },
    [0x43] = { { "outputs" }, {} }, [0x44] = { { "motors" }, {} },
}

local units = {
    position = " counts", resolution = " counts per turn", baud = " baud",
}

-- Registers, shown in hexadecimal as their fields are.
local hex_digits = { mode = 2, cmr = 2, inputs = 2, outputs = 2, motors = 2, firmware = 4, config = 4 }

local f = {
    kind = ProtoField.uint8("zlt.kind", "Frame", base.HEX, { [REQUEST] = "request", [REPLY] = "reply" }),
    addr = ProtoField.uint8("zlt.addr", "Address", base.DEC, nil, 0x0F),
    seq = ProtoField.uint8("zlt.seq", "Sequence", base.DEC, nil, 0xF0),
    cmd = ProtoField.uint8("zlt.cmd", "Command", base.HEX, command_names),
    status = ProtoField.uint8("zlt.status", "Status", base.HEX, status_names),
    len = ProtoField.uint8("zlt.len", "Payload length", base.DEC),
    payload = ProtoField.bytes("zlt.payload", "Payload"),
    value = ProtoField.int32("zlt.value", "Value", base.DEC),
    value_float = ProtoField.float("zlt.value_float", "Value"),
    position = ProtoField.int32("zlt.position", "Position", base.DEC),
    position_float = ProtoField.float("zlt.position_float", "Position"),
    resolution = ProtoField.int32("zlt.resolution", "Resolution", base.DEC),
    mode = ProtoField.uint32("zlt.mode", "Mode", base.HEX),
    port = ProtoField.int32("zlt.port", "Port", base.DEC),
    cmr = ProtoField.uint32("zlt.cmr", "Count mode", base.HEX),
    inputs = ProtoField.uint32("zlt.inputs", "Inputs", base.HEX),
    outputs = ProtoField.uint32("zlt.outputs", "Outputs", base.HEX),
    motors = ProtoField.uint32("zlt.motors", "Motors", base.HEX),
    device_type = ProtoField.int32("zlt.device_type", "Device type", base.DEC, type_names),
    serial = ProtoField.int32("zlt.serial", "Serial number", base.DEC),
    firmware = ProtoField.uint32("zlt.firmware", "Firmware version", base.HEX),
    device_address = ProtoField.int32("zlt.device_address", "Device address", base.DEC),
    new_address = ProtoField.int32("zlt.new_address", "New address", base.DEC),
    baud = ProtoField.int32("zlt.baud", "Baud rate", base.DEC),
    month = ProtoField.int32("zlt.month", "Month", base.DEC),
    day = ProtoField.int32("zlt.day", "Day", base.DEC),
    year = ProtoField.int32("zlt.year", "Year", base.DEC),
    config = ProtoField.uint32("zlt.config", "Configuration", base.HEX),
    analog = ProtoField.int32("zlt.analog", "Analog", base.DEC),
    error_code = ProtoField.int32("zlt.error_code", "Driver status", base.DEC),
    crc = ProtoField.uint16("zlt.crc", "CRC", base.HEX),
    crc_ok = ProtoField.bool("zlt.crc_ok", "CRC good"),
    crc_expected = ProtoField.uint16("zlt.crc_expected", "CRC expected", base.HEX),
    noise = ProtoField.bytes("zlt.noise", "Noise"),
    request_in = ProtoField.framenum("zlt.request_in", "Answers the request in", base.NONE, frametype.REQUEST),
    response_in = ProtoField.framenum("zlt.response_in", "Answered in", base.NONE, frametype.RESPONSE),
    time = ProtoField.relative_time("zlt.time", "Round trip"),
}
zlt.fields = f

local e = {
    bad_crc = ProtoExpert.new("zlt.bad_crc", "CRC check failed: the frame is damaged", expert.group.CHECKSUM,
                              expert.severity.ERROR),
    cut_short = ProtoExpert.new("zlt.cut_short", "Frame cut short", expert.group.MALFORMED, expert.severity.ERROR),
    bad_length = ProtoExpert.new("zlt.bad_length", "Length over 48: not a frame header", expert.group.MALFORMED,
                                 expert.severity.ERROR),
    noise = ProtoExpert.new("zlt.noise_bytes", "Noise: bytes that belong to no frame", expert.group.PROTOCOL,
                            expert.severity.WARN),
    no_request = ProtoExpert.new("zlt.no_request", "Reply to nobody", expert.group.SEQUENCE, expert.severity.WARN),
    stale = ProtoExpert.new("zlt.stale", "Stale reply: its request was sent again", expert.group.SEQUENCE,
                            expert.severity.WARN),
    no_reply = ProtoExpert.new("zlt.no_reply", "No reply to this request", expert.group.SEQUENCE,
                               expert.severity.WARN),
    refused = ProtoExpert.new("zlt.refused", "The device refused the request", expert.group.RESPONSE_CODE,
                              expert.severity.NOTE),
    unknown = ProtoExpert.new("zlt.unknown_command", "Unknown command", expert.group.UNDECODED, expert.severity.WARN),
}
zlt.experts = { e.bad_crc, e.cut_short, e.bad_length, e.noise, e.no_request, e.stale, e.no_reply, e.refused, e.unknown }

local symbol_error_field = nil
pcall(function() symbol_error_field = Field.new("frame.packet_flags_symbol_error") end)

-- CRC-16/DNP: polynomial 0x3D65 reflected (0xA6BC), initial 0, final XOR 0xFFFF.
local bxor, band, rshift = bit32.bxor, bit32.band, bit32.rshift
local crc_table = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        if band(c, 1) == 1 then c = bxor(rshift(c, 1), 0xA6BC) else c = rshift(c, 1) end
    end
    crc_table[i] = c
end
local function crc16(tvb, offset, length)
    local c = 0
    for i = offset, offset + length - 1 do
        c = bxor(rshift(c, 8), crc_table[band(bxor(c, tvb(i, 1):uint()), 0xFF)])
    end
    return bxor(c, 0xFFFF)
end

-- What the first reading of the capture learns, kept by frame number.
local requests_by_seq, last_request, by_frame = {}, nil, {}

function zlt.init()
    requests_by_seq, last_request, by_frame = {}, nil, {}
end

-- The address a reply to `request` comes from; nil for any (slotted), false for nobody.
local function reply_address(request)
    local who = answered_by[request.cmd] or "device"
    if who == "nobody" then return false end
    if who == "serial" then return 15 end
    if who == "slotted" then return nil end
    return request.addr
end

-- First reading: pairs this frame with what came before.
local function learn(number, time, kind, addr, seq, cmd)
    local known = {}
    by_frame[number] = known
    if kind == REQUEST then
        if last_request and last_request.expects and not last_request.answered then
            last_request.missing = true
        end
        local request = { number = number, time = time, addr = addr, cmd = cmd, answered = false }
        request.expects = reply_address(request) ~= false
        requests_by_seq[seq] = request
        last_request = request
        known.request = request
        return known
    end
    local request = requests_by_seq[seq]
    known.asked = request
    if not request then
        known.nobody = "no request with sequence " .. seq .. " before it"
        return known
    end
    local from = reply_address(request)
    if from == false then
        known.nobody = "its request (frame " .. request.number .. ") is a broadcast nobody answers"
    elseif from ~= nil and from ~= addr then
        known.nobody = "from address " .. addr .. "; frame " .. request.number .. " asked address " .. request.addr
    elseif request ~= last_request then
        known.stale = request
    else
        request.answered = true
        request.reply = request.reply or number
        known.answers = request
    end
    -- Captures time frames to the microsecond: the difference, rounded to it, is exact.
    local us = math.floor((time - request.time) * 1e6 + 0.5)
    known.rtt = NSTime.new(math.floor(us / 1e6), (us % 1000000) * 1000)
    return known
end

local function add_values(tree, tvb, offset, length, names)
    local count = math.floor(length / 4)
    local shown = {}
    for i = 0, count - 1 do
        local range = tvb(offset + 4 * i, 4)
        local name = names and names[i + 1]
        if name == "position_float" then
            tree:add_le(f.value_float, range)
            tree:add_le(f.position_float, range)
            shown[#shown + 1] = "position=" .. string.format("%g", range:le_float())
        else
            tree:add_le(f.value, range)
            if name then
                local item = tree:add_le(f[name], range)
                local value = range:le_int()
                if hex_digits[name] then
                    value = string.format("0x%0" .. hex_digits[name] .. "X", range:le_uint())
                elseif name == "port" then
                    item:append_text(" (port " .. (value + 1) .. " as zltctl counts)")
                elseif name == "device_type" then
                    value = (type_names[value] or tostring(value))
                end
                if units[name] then item:append_text(units[name]) end
                shown[#shown + 1] = name .. "=" .. tostring(value) .. (units[name] or "")
            else
                shown[#shown + 1] = tostring(range:le_int())
            end
        end
    end
    if length % 4 ~= 0 then
        shown[#shown + 1] = (length % 4) .. " odd bytes"
    end
    return table.concat(shown, ", ")
end

function zlt.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "ZLT"
    local size = tvb:len()
    local root = tree:add(zlt, tvb())
    local first = size > 0 and tvb(0, 1):uint() or nil
    local symbol = symbol_error_field and symbol_error_field()
    local noise = first ~= REQUEST and first ~= REPLY or (symbol and symbol.value)
    if noise then
        if size > 0 then root:add(f.noise, tvb()) end
        root:add_proto_expert_info(e.noise, size .. " bytes of noise")
        pinfo.cols.info = "Noise, " .. tvb:reported_len() .. " bytes"
        root:append_text(", noise")
        return size
    end
    local kind = first
    root:add(f.kind, tvb(0, 1))
    local arrow = kind == REQUEST and "->" or "<-"
    if size < HEADER then
        root:add_proto_expert_info(e.cut_short, "Frame cut short after " .. size .. " of at least 6 bytes")
        pinfo.cols.info = arrow .. " cut short (" .. size .. " bytes)"
        return size
    end
    local as = tvb(1, 1):uint()
    local addr, seq, code, length = band(as, 0x0F), rshift(as, 4), tvb(2, 1):uint(), tvb(3, 1):uint()
    local addr_item = root:add(f.addr, tvb(1, 1))
    if addr == 15 then addr_item:append_text(" (broadcast)") end
    root:add(f.seq, tvb(1, 1))
    local code_item = root:add(kind == REQUEST and f.cmd or f.status, tvb(2, 1))
    local length_item = root:add(f.len, tvb(3, 1))
    if length > MAX_PAYLOAD then
        length_item:add_proto_expert_info(e.bad_length)
        pinfo.cols.info = arrow .. " addr " .. addr .. " seq " .. seq .. "  [bad length " .. length .. "]"
        return size
    end
    local total = HEADER + length + CRC
    local whole = size >= total
    local crc_good = false
    local available = math.min(length, size - HEADER)
    if available > 0 then root:add(f.payload, tvb(HEADER, available)) end
    if whole then
        local expected = crc16(tvb, 0, HEADER + length)
        local crc_item = root:add_le(f.crc, tvb(HEADER + length, CRC))
        crc_good = tvb(HEADER + length, CRC):le_uint() == expected
        root:add(f.crc_ok, crc_good):set_generated()
        if not crc_good then
            root:add(f.crc_expected, expected):set_generated()
            crc_item:add_proto_expert_info(e.bad_crc)
        end
    else
        root:add(f.crc_ok, false):set_generated()
        root:add_proto_expert_info(e.cut_short, "Frame cut short: " .. size .. " of " .. total .. " bytes")
    end

    -- Pairing: learnt on the first reading, from good frames only.
    local known = by_frame[pinfo.number]
    if not pinfo.visited and not known then
        if crc_good then
            known = learn(pinfo.number, pinfo.abs_ts, kind, addr, seq, code)
        else
            -- A damaged reply is read as the last request with its sequence number, unverified.
            known = { asked = kind == REPLY and requests_by_seq[seq] or nil, damaged = true }
            by_frame[pinfo.number] = known
        end
    end
    local info = arrow .. " addr " .. addr .. " seq " .. seq .. "  "
    if kind == REQUEST then
        local name = command_names[code]
        if not name then code_item:add_proto_expert_info(e.unknown) end
        info = info .. (name or string.format("command 0x%02X", code))
        local names = values[code] and values[code][1]
        if available > 0 then
            local text = add_values(root, tvb, HEADER, available, names)
            if text ~= "" then info = info .. "  [" .. text .. "]" end
        end
        local request = known and known.request
        if request and request.reply then
            root:add(f.response_in, request.reply):set_generated()
        elseif request and pinfo.visited and request.expects and (request.missing or not request.answered) then
            root:add_proto_expert_info(e.no_reply)
            info = info .. "  [no reply]"
        end
    else
        -- A reply's values are read as the command it answers, the last request with its sequence number.
        local asked = known and known.asked
        local answered_cmd = asked and asked.cmd
        local status = status_names[code] or string.format("status 0x%02X", code)
        info = info .. status .. (answered_cmd and command_names[answered_cmd] and (" (" .. command_names[answered_cmd] .. ")") or "")
        if answered_cmd and not known.damaged then root:add(f.cmd, answered_cmd):set_generated() end
        if available > 0 then
            local names = nil
            if code == 0x00 and answered_cmd and values[answered_cmd] then names = values[answered_cmd][2]
            elseif code == 0xFE then names = { "error_code" } end
            local text = add_values(root, tvb, HEADER, available, names)
            if text ~= "" then info = info .. "  [" .. text .. "]" end
        end
        if code ~= 0x00 and status_names[code] then
            code_item:add_proto_expert_info(e.refused, "The device answered: " .. status)
        end
        if known and not known.damaged then
            if known.asked and not known.nobody then
                root:add(f.request_in, known.asked.number):set_generated()
                root:add(f.time, known.rtt):set_generated()
            end
            if known.nobody then
                root:add_proto_expert_info(e.no_request, "Reply to nobody: " .. known.nobody)
                info = info .. "  [reply to nobody]"
            elseif known.stale then
                root:add_proto_expert_info(e.stale, "Stale reply: frame " .. known.stale.number
                                                        .. " was sent again before it came")
                info = info .. "  [stale]"
            end
        end
    end
    if not crc_good then
        info = info .. (whole and "  [CRC error]" or "  [cut short]")
    end
    pinfo.cols.info = info
    root:append_text(", " .. (kind == REQUEST and "request" or "reply") .. ", address " .. addr .. ", sequence " .. seq)
    return size
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, zlt)
