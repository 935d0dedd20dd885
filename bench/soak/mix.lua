-- The soak request mix: drafts listing, stats, media byte ranges and draft saves, in turn.
local token = os.getenv("SOAK_TOKEN")
local counter = 0
local save_body = '{"filename":"SOAK_SAVE.md","content":"# Soak\\n\\n' .. string.rep("x", 2000) .. '\\n"}'

request = function()
  counter = counter + 1
  local auth = { ["Authorization"] = "Bearer " .. token }
  local kind = counter % 4
  if kind == 0 then
    return wrk.format("GET", "/api/drafts", auth)
  elseif kind == 1 then
    return wrk.format("GET", "/api/stats", auth)
  elseif kind == 2 then
    local start = math.random(0, 16 * 1024 * 1024 - 65537)
    auth["Range"] = "bytes=" .. start .. "-" .. (start + 65535)
    return wrk.format("GET", "/media/SOAK/original/clip.bin", auth)
  else
    auth["Content-Type"] = "application/json"
    return wrk.format("POST", "/api/drafts/save", auth, save_body)
  end
end

done = function(summary, latency, requests)
  io.write(string.format("requests %d, errors connect %d read %d write %d timeout %d, status>=400 %d\n",
    summary.requests, summary.errors.connect, summary.errors.read, summary.errors.write,
    summary.errors.timeout, summary.errors.status))
  io.write(string.format("latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
