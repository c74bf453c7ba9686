-- wrk: every request is POST /owner-start with the JSON body held in the file $OWNER_BODY.
local file = assert(io.open(assert(os.getenv("OWNER_BODY"), "OWNER_BODY is not set"), "rb"))
wrk.method = "POST"
wrk.path = "/owner-start"
wrk.body = file:read("*a")
wrk.headers["Content-Type"] = "application/json"
file:close()
