-- wrk: each request asks for a random, 1 MiB-aligned 1 MiB range of the served file.
local size = tonumber(os.getenv("BENCH_FILE_SIZE"))
local chunk = 1048576
local token = os.getenv("BENCH_TOKEN")
math.randomseed(os.time())

request = function()
  local start = math.random(0, size / chunk - 1) * chunk
  local headers = { ["Range"] = string.format("bytes=%d-%d", start, start + chunk - 1) }
  if token and token ~= "" then headers["Authorization"] = "Bearer " .. token end
  return wrk.format("GET", nil, headers)
end
